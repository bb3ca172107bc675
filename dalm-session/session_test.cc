/*
 * Runs the built dalm-session binary end to end under a scratch root and checks its JSON and text
 * outcomes, the counters table, the execution_log rows and the JSONL log. session runs the program
 * in root with the fixture's env. session_json adds --json, expects exit 0 and parses standard
 * output. The cases cover counting, padding, dry runs, the counter's maximum, --explain, host
 * maps, failures, log paths that are links or FIFOs, bad input and concurrent runs.
 */
#include "host.h"
#include "testing/program_fixture.h"
#include "testing/testing.h"
#include "tevo_core/clock.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace dalm_session {
namespace {

using nlohmann::json;
using tevo_testing::Path;
using tevo_testing::RunResult;
using tevo_testing::write_file;

// Runs dalm-session in a scratch HOME; the state lives below it.
class SessionTest : public tevo_testing::ProgramTest {
 protected:
  // The last argument is the working directory, so relative --config names such as bad.toml
  // resolve against root.
  RunResult session(std::vector<std::string> args) { return run_program("dalm-session", args, "", root.path()); }
  json session_json(std::vector<std::string> args) {
    args.push_back("--json");
    auto r = session(args);
    // The exit code is checked before parsing so that a failed run shows its standard error.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return json::parse(r.out);
  }
};

TEST_F(SessionTest, RealRunStepsTheCounterAndRecordsTheRun) {
  auto j = session_json({"--env", "ca"});
  // The test expects this host to have no map entry and no built-in name, so the location is "?",
  // and the day's first draw gives 01.
  const std::string code = today_yymmdd() + "_?_CA-01";
  EXPECT_EQ(j["status"], "applied");
  EXPECT_EQ(j["summary"], "Session " + code + " applied");
  EXPECT_EQ(j["changes"], json::parse(R"([{"kind":"db","target":"counters","action":"update"}])"));
  EXPECT_EQ(j["data"], (json{{"agent_line", "\xF0\x9F\x93\x8E Agent: CA_" + today_yymmdd() +
                                                "_01_HQ | Model: unknown | Session: claude-code"},
                             {"counter_after", 1},
                             {"counter_before", 0},
                             {"date", today_yymmdd()},
                             {"dry_run", false},
                             {"env", "CA"},
                             {"location", "?"},
                             {"session_code", code}}));
  // The counter's id joins the upper-cased environment code and the date, and seq holds the last
  // number drawn.
  EXPECT_EQ(rows("SELECT id, seq FROM counters", 2), std::vector<std::string>{"CA_" + today_yymmdd() + "\t1"});
  // The row's session_id is the environment code, and its args are [], while the JSONL entry below
  // carries the typed words.
  EXPECT_EQ(rows("SELECT tool, exit_code, tool_version, dry_run, session_id, args FROM execution_log", 6),
            std::vector<std::string>{"dalm-session\t0\t0.1.0\t0\tCA\t[]"});
  auto lines = jsonl_lines();
  ASSERT_EQ(lines.size(), 1u);
  auto entry = json::parse(lines[0]);
  EXPECT_EQ(entry["args"], json::parse(R"(["--env","ca","--json"])"));
  EXPECT_EQ(entry["command"], tevo_testing::bin_path("dalm-session").string() + " --env ca --json");
  EXPECT_EQ(entry["output_path"], nullptr);

  // the text form of the next run
  auto r = session({"--env", "CA"});
  EXPECT_EQ(r.exit_code, 0);
  // The text form prints the summary and then each change indented beneath it. The counter goes on
  // from the first run, so this run gets 02.
  EXPECT_EQ(r.out, "Session " + today_yymmdd() + "_?_CA-02 applied\n  [db] counters -> update\n");
}

TEST_F(SessionTest, NumbersPadToTwoDigitsAndGrowPastThem) {
  session_json({"--env", "cc"});
  // From seq 9 the next draw is 10. {:02} pads to two digits but never cuts, so from 99 the code
  // ends in 100.
  exec_sql("UPDATE counters SET seq = 9");
  EXPECT_EQ(session_json({"--env", "cc"})["data"]["session_code"], today_yymmdd() + "_?_CC-10");
  exec_sql("UPDATE counters SET seq = 99");
  EXPECT_EQ(session_json({"--env", "cc"})["data"]["session_code"], today_yymmdd() + "_?_CC-100");
}

TEST_F(SessionTest, DryRunPeeksWithoutSteppingAndIsRecorded) {
  // A dry run on a fresh day reads 0 and predicts 1 without writing the counter.
  auto first = session_json({"--env", "cc", "--dry-run"});
  EXPECT_EQ(first["status"], "planned");
  EXPECT_EQ(first["data"]["counter_before"], 0);
  EXPECT_EQ(first["data"]["counter_after"], 1);
  EXPECT_TRUE(std::filesystem::exists(state / "state.db"));  // created by the logging step
  for (int i = 0; i < 3; ++i) session_json({"--env", "cc"});
  auto dry = session_json({"--env", "cc", "--dry-run"});
  // Three real runs took 1 to 3, so the dry run predicts 04 and leaves seq at 3.
  EXPECT_EQ(dry["summary"], "Session " + today_yymmdd() + "_?_CC-04 planned");
  EXPECT_EQ(dry["data"]["counter_before"], 3);
  EXPECT_EQ(dry["data"]["dry_run"], true);
  EXPECT_FALSE(dry.contains("changes"));
  EXPECT_EQ(rows("SELECT seq FROM counters", 1), std::vector<std::string>{"3"});
  // All five runs are logged, two of them dry: the first dry run, three real ones, then this dry
  // run.
  EXPECT_EQ(rows("SELECT count(*), sum(dry_run) FROM execution_log", 2), std::vector<std::string>{"5\t2"});
  EXPECT_EQ(jsonl_lines().size(), 5u);
}

// At the counter's maximum a dry run predicts no code that no run can hand out: it
// fails as the real run does.
TEST_F(SessionTest, DryRunAtTheCountersMaximumFailsAsTheRunDoes) {
  session_json({"--env", "cc"});
  // 4294967295 is the largest std::uint32_t. The real upsert fails there, and counter_successor
  // fails for the dry run, with the same printed message.
  exec_sql("UPDATE counters SET seq = 4294967295");
  auto real = session({"--env", "cc"});
  auto dry = session({"--env", "cc", "--dry-run"});
  // Exit code 10 marks a failed outcome, whose summary goes to standard output.
  EXPECT_EQ(real.exit_code, 10);
  EXPECT_EQ(real.out, "DB write error: UPSERT counter with RETURNING\n");
  EXPECT_EQ(dry.exit_code, real.exit_code);
  EXPECT_EQ(dry.out, real.out);
  EXPECT_EQ(dry.err, real.err);
  // The failed real run left seq unchanged.
  EXPECT_EQ(rows("SELECT seq FROM counters", 1), std::vector<std::string>{"4294967295"});
  exec_sql("UPDATE counters SET seq = 4294967294");
  // One below the maximum still predicts the maximum itself.
  EXPECT_EQ(session_json({"--env", "cc", "--dry-run"})["data"]["counter_after"], 4294967295u);
}

TEST_F(SessionTest, ExplainTouchesNothing) {
  // --explain wins over --dry-run: run returns the plan before any draw or record.
  auto r = session({"--explain", "--dry-run", "--env", "cb"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "Execution plan for dalm-session");
  // Without --config the plan shows the standard path, and the env line is upper-cased.
  EXPECT_NE(r.out.find("  1. config: ~/.config/tevo-tools/config.toml\n  2. db: " + (state / "state.db").string() +
                       "\n  3. env: CB\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("  6. dry_run: true\n"), std::string::npos);
  // Not even the state directory is created.
  EXPECT_FALSE(std::filesystem::exists(state));
}

TEST_F(SessionTest, ConfiguredHostNameMapGivesTheLocation) {
  // The map is keyed on the name host_name reads here, which the test takes to be what the binary
  // reads too.
  const std::string host = host_name();
  write_file(root / "cfg.toml", "[session.hostname_map]\n\"" + host + "\" = \"Q\"\n");
  auto j = session_json({"--env", "cc", "--config", (root / "cfg.toml").string()});
  EXPECT_EQ(j["data"]["location"], "Q");
  // The plan shows the --config path as typed, relative to the working directory.
  auto plan = session({"--explain", "--env", "cc", "--config", "cfg.toml"});
  EXPECT_NE(plan.out.find("  1. config: cfg.toml\n"), std::string::npos);
  EXPECT_NE(plan.out.find("  4. hostname: " + host + " -> Q\n"), std::string::npos);
}

TEST_F(SessionTest, FailuresBecomeFailedOutcomesWithExitCode10) {
  // A negative retry_count fails the configuration load, and the error names the file as it was
  // given.
  write_file(root / "bad.toml", "[api.krx]\nretry_count = -1\n");
  auto cfg = session({"--env", "cc", "--config", "bad.toml"});
  EXPECT_EQ(cfg.exit_code, 10);
  EXPECT_EQ(cfg.out, "config error: parsing config TOML from bad.toml\n");

  // the state directory's parent is a regular file
  write_file(root / "plain", "");
  // A regular file stands where the state directory's parent should be, so creating the database
  // directory fails.
  env["XDG_STATE_HOME"] = (root / "plain").string();
  auto db = session({"--env", "cc"});
  EXPECT_EQ(db.exit_code, 10);
  EXPECT_EQ(db.out, "DB error: creating database directory " + (root / "plain/tevo-tools").string() + "\n");
  // The run stops before recording, so no log warning reaches standard error.
  EXPECT_EQ(db.err, "");

  // a dry run still plans; the JSONL log cannot be written and says so, the row is skipped silently
  auto dry = session({"--env", "cc", "--dry-run"});
  // A dry run never opens the database, so it succeeds, and only the JSONL writer warns.
  EXPECT_EQ(dry.exit_code, 0);
  EXPECT_EQ(dry.err, "Warning: failed to write JSONL log: creating log directory " +
                         (root / "plain/tevo-tools/logs").string() + "\n");
}

// A link or a FIFO planted at the log's path: the run ends with its outcome and the
// log's warning, the link's target keeps its bytes, and nothing waits on the FIFO
// (an outer time-out ends a run that would).
TEST_F(SessionTest, TheLogIsWrittenOnlyToARegularFile) {
  const Path log = state / "logs/execution.jsonl";
  std::filesystem::create_directories(log.parent_path());
  write_file(root / "victim", "export PATH=/usr/bin\n");
  for (const bool fifo : {false, true}) {
    std::filesystem::remove(log);
    // Each pass plants one kind at the log path: first a symlink to the victim file, then a FIFO.
    ASSERT_EQ(fifo ? ::mkfifo(log.c_str(), 0644) : ::symlink((root / "victim").c_str(), log.c_str()), 0);
    // timeout 60 ends any run that would block on opening the FIFO.
    std::vector<std::string> args = {"60", tevo_testing::bin_path("dalm-session").string(), "--env", "cc"};
    auto r = tevo_testing::run("/usr/bin/timeout", args, env, "", root.path());
    EXPECT_EQ(r.exit_code, 0) << fifo << r.err;
    EXPECT_EQ(r.out.rfind("Session ", 0), 0u) << fifo << r.out;
    // Both kinds are refused when the log is opened, and the session itself still succeeds.
    EXPECT_EQ(r.err, "Warning: failed to write JSONL log: opening log file " + log.string() + "\n") << fifo;
  }
  // The symlink's target was never written through.
  EXPECT_EQ(tevo_testing::read_file(root / "victim"), "export PATH=/usr/bin\n");
}

TEST_F(SessionTest, BadInputFromTheEnvironmentAndCommandLine) {
  // With the variable ignored, the database lands at the default path under the state directory.
  env["TEVO_DB_PATH"] = "\xFF.db";  // not UTF-8: ignored
  session_json({"--env", "cc"});
  EXPECT_TRUE(std::filesystem::exists(state / "state.db"));
  // A non-UTF-8 environment code, a missing --env and a value given to --json each exit with 2.
  EXPECT_EQ(session({"--env", "\xFF"}).exit_code, 2);
  EXPECT_EQ(session({}).exit_code, 2);
  EXPECT_EQ(session({"--env", "cc", "--json=true"}).exit_code, 2);
  auto version = session({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, "dalm-session 0.1.0\n");
}

TEST_F(SessionTest, ConcurrentRunsGetDistinctCodes) {
  // 8 processes times 25 runs gives 200 draws on one counter.
  constexpr int kProcs = 8, kRuns = 25;
  std::vector<std::vector<std::string>> codes(kProcs);
  std::vector<int> failures(kProcs, 0);
  std::vector<std::string> failure_text(kProcs);
  std::vector<std::thread> threads;
  for (int p = 0; p < kProcs; ++p) {
    threads.emplace_back([&, p] {
      for (int i = 0; i < kRuns; ++i) {
        auto r =
            tevo_testing::run(tevo_testing::bin_path("dalm-session"), {"--env", "cc", "--json"}, env, "", root.path());
        // Any nonzero exit or any standard error output counts as a failure, and its text is kept
        // for the report.
        if (r.exit_code != 0 || !r.err.empty()) {
          ++failures[p];
          failure_text[p] = r.out + r.err;
          continue;
        }
        codes[p].push_back(json::parse(r.out)["data"]["session_code"]);
      }
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> all;
  for (int p = 0; p < kProcs; ++p) {
    EXPECT_EQ(failures[p], 0) << failure_text[p];
    all.insert(codes[p].begin(), codes[p].end());
  }
  // 200 distinct codes means no two runs drew the same number.
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kProcs * kRuns));
  EXPECT_EQ(rows("SELECT seq FROM counters", 1), std::vector<std::string>{"200"});
  auto lines = jsonl_lines();
  ASSERT_EQ(lines.size(), 200u);
  // Every JSONL line parses on its own, so the concurrent appends did not interleave.
  for (const auto& l : lines) EXPECT_TRUE(json::accept(l)) << l;
  EXPECT_EQ(rows("SELECT count(*) FROM execution_log", 1), std::vector<std::string>{"200"});
}

}  // namespace
}  // namespace dalm_session

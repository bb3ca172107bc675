#include "host.h"
#include "testing/program_fixture.h"
#include "testing/testing.h"
#include "tevo_core/clock.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <thread>

namespace dalm_session {
namespace {

using nlohmann::json;
using tevo_testing::Env;
using tevo_testing::Path;
using tevo_testing::read_file;
using tevo_testing::RunResult;
using tevo_testing::TempDir;
using tevo_testing::write_file;

// Runs dalm-session in a scratch HOME; the state lives below it.
class SessionTest : public tevo_testing::ProgramTest {
 protected:
  RunResult session(std::vector<std::string> args) { return run_program("dalm-session", args, "", root.path()); }
  json session_json(std::vector<std::string> args) {
    args.push_back("--json");
    auto r = session(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return json::parse(r.out);
  }
  Path state() const { return ProgramTest::state; }
  std::string today() const { return today_yymmdd(); }
  std::string sql(const std::string& q) {
    sqlite3* db = nullptr;
    sqlite3_open((state() / "state.db").c_str(), &db);
    std::string out;
    sqlite3_exec(
        db, q.c_str(),
        [](void* p, int n, char** v, char**) {
          auto* s = static_cast<std::string*>(p);
          for (int i = 0; i < n; ++i) *s += std::string(v[i] ? v[i] : "NULL") + (i + 1 < n ? "|" : "\n");
          return 0;
        },
        &out, nullptr);
    sqlite3_close(db);
    return out;
  }
  const TempDir& tmp_ = root;
  Env& env_ = env;
};

TEST_F(SessionTest, RealRunStepsTheCounterAndRecordsTheRun) {
  auto j = session_json({"--env", "ca"});
  const std::string code = today() + "_?_CA-01";
  EXPECT_EQ(j["status"], "applied");
  EXPECT_EQ(j["summary"], "Session " + code + " applied");
  EXPECT_EQ(j["changes"], json::parse(R"([{"kind":"db","target":"counters","action":"update"}])"));
  EXPECT_EQ(
      j["data"],
      (json{{"agent_line", "\xF0\x9F\x93\x8E Agent: CA_" + today() + "_01_HQ | Model: unknown | Session: claude-code"},
            {"counter_after", 1},
            {"counter_before", 0},
            {"date", today()},
            {"dry_run", false},
            {"env", "CA"},
            {"location", "?"},
            {"session_code", code}}));
  EXPECT_EQ(sql("SELECT id, seq FROM counters"), "CA_" + today() + "|1\n");
  EXPECT_EQ(sql("SELECT tool, exit_code, tool_version, dry_run, session_id, args FROM execution_log"),
            "dalm-session|0|0.1.0|0|CA|[]\n");
  auto lines = jsonl_lines();
  ASSERT_EQ(lines.size(), 1u);
  auto entry = json::parse(lines[0]);
  EXPECT_EQ(entry["args"], json::parse(R"(["--env","ca","--json"])"));
  EXPECT_EQ(entry["command"], tevo_testing::bin_path("dalm-session").string() + " --env ca --json");
  EXPECT_EQ(entry["output_path"], nullptr);

  // the text form of the next run
  auto r = session({"--env", "CA"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "Session " + today() + "_?_CA-02 applied\n  [db] counters -> update\n");
}

TEST_F(SessionTest, NumbersPadToTwoDigitsAndGrowPastThem) {
  session_json({"--env", "cc"});
  sql("UPDATE counters SET seq = 9");
  EXPECT_EQ(session_json({"--env", "cc"})["data"]["session_code"], today() + "_?_CC-10");
  sql("UPDATE counters SET seq = 99");
  EXPECT_EQ(session_json({"--env", "cc"})["data"]["session_code"], today() + "_?_CC-100");
}

TEST_F(SessionTest, DryRunPeeksWithoutSteppingAndIsRecorded) {
  auto first = session_json({"--env", "cc", "--dry-run"});
  EXPECT_EQ(first["status"], "planned");
  EXPECT_EQ(first["data"]["counter_before"], 0);
  EXPECT_EQ(first["data"]["counter_after"], 1);
  EXPECT_TRUE(std::filesystem::exists(state() / "state.db"));  // created by the logging step
  for (int i = 0; i < 3; ++i) session_json({"--env", "cc"});
  auto dry = session_json({"--env", "cc", "--dry-run"});
  EXPECT_EQ(dry["summary"], "Session " + today() + "_?_CC-04 planned");
  EXPECT_EQ(dry["data"]["counter_before"], 3);
  EXPECT_EQ(dry["data"]["dry_run"], true);
  EXPECT_FALSE(dry.contains("changes"));
  EXPECT_EQ(sql("SELECT seq FROM counters"), "3\n");
  EXPECT_EQ(sql("SELECT count(*), sum(dry_run) FROM execution_log"), "5|2\n");
  EXPECT_EQ(jsonl_lines().size(), 5u);
}

// At the counter's maximum a dry run predicts no code that no run can hand out: it
// fails as the real run does.
TEST_F(SessionTest, DryRunAtTheCountersMaximumFailsAsTheRunDoes) {
  session_json({"--env", "cc"});
  sql("UPDATE counters SET seq = 4294967295");
  auto real = session({"--env", "cc"});
  auto dry = session({"--env", "cc", "--dry-run"});
  EXPECT_EQ(real.exit_code, 10);
  EXPECT_EQ(real.out, "DB write error: UPSERT counter with RETURNING\n");
  EXPECT_EQ(dry.exit_code, real.exit_code);
  EXPECT_EQ(dry.out, real.out);
  EXPECT_EQ(dry.err, real.err);
  EXPECT_EQ(sql("SELECT seq FROM counters"), "4294967295\n");
  sql("UPDATE counters SET seq = 4294967294");
  EXPECT_EQ(session_json({"--env", "cc", "--dry-run"})["data"]["counter_after"], 4294967295u);
}

TEST_F(SessionTest, ExplainTouchesNothing) {
  auto r = session({"--explain", "--dry-run", "--env", "cb"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "Execution plan for dalm-session");
  EXPECT_NE(r.out.find("  1. config: ~/.config/tevo-tools/config.toml\n  2. db: " + (state() / "state.db").string() +
                       "\n  3. env: CB\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("  6. dry_run: true\n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(state()));
}

TEST_F(SessionTest, ConfiguredHostNameMapGivesTheLocation) {
  const std::string host = host_name();
  write_file(tmp_ / "cfg.toml", "[session.hostname_map]\n\"" + host + "\" = \"Q\"\n");
  auto j = session_json({"--env", "cc", "--config", (tmp_ / "cfg.toml").string()});
  EXPECT_EQ(j["data"]["location"], "Q");
  auto plan = session({"--explain", "--env", "cc", "--config", "cfg.toml"});
  EXPECT_NE(plan.out.find("  1. config: cfg.toml\n"), std::string::npos);
  EXPECT_NE(plan.out.find("  4. hostname: " + host + " -> Q\n"), std::string::npos);
}

TEST_F(SessionTest, FailuresBecomeFailedOutcomesWithExitCode10) {
  write_file(tmp_ / "bad.toml", "[api.krx]\nretry_count = -1\n");
  auto cfg = session({"--env", "cc", "--config", "bad.toml"});
  EXPECT_EQ(cfg.exit_code, 10);
  EXPECT_EQ(cfg.out, "config error: parsing config TOML from bad.toml\n");

  // the state directory's parent is a regular file
  write_file(tmp_ / "plain", "");
  env_["XDG_STATE_HOME"] = (tmp_ / "plain").string();
  auto db = session({"--env", "cc"});
  EXPECT_EQ(db.exit_code, 10);
  EXPECT_EQ(db.out, "DB error: creating database directory " + (tmp_ / "plain/tevo-tools").string() + "\n");
  EXPECT_EQ(db.err, "");

  // a dry run still plans; the JSONL log cannot be written and says so, the row is skipped silently
  auto dry = session({"--env", "cc", "--dry-run"});
  EXPECT_EQ(dry.exit_code, 0);
  EXPECT_EQ(dry.err, "Warning: failed to write JSONL log: creating log directory " +
                         (tmp_ / "plain/tevo-tools/logs").string() + "\n");
}

TEST_F(SessionTest, BadInputFromTheEnvironmentAndCommandLine) {
  env_["TEVO_DB_PATH"] = "\xFF.db";  // not UTF-8: ignored
  session_json({"--env", "cc"});
  EXPECT_TRUE(std::filesystem::exists(state() / "state.db"));
  EXPECT_EQ(session({"--env", "\xFF"}).exit_code, 2);
  EXPECT_EQ(session({}).exit_code, 2);
  EXPECT_EQ(session({"--env", "cc", "--json=true"}).exit_code, 2);
  auto version = session({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, "dalm-session 0.1.0\n");
}

TEST_F(SessionTest, ConcurrentRunsGetDistinctCodes) {
  constexpr int kProcs = 8, kRuns = 25;
  std::vector<std::vector<std::string>> codes(kProcs);
  std::vector<int> failures(kProcs, 0);
  std::vector<std::string> failure_text(kProcs);
  std::vector<std::thread> threads;
  for (int p = 0; p < kProcs; ++p) {
    threads.emplace_back([&, p] {
      for (int i = 0; i < kRuns; ++i) {
        auto r =
            tevo_testing::run(tevo_testing::bin_path("dalm-session"), {"--env", "cc", "--json"}, env_, "", tmp_.path());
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
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kProcs * kRuns));
  EXPECT_EQ(sql("SELECT seq FROM counters"), "200\n");
  auto lines = jsonl_lines();
  ASSERT_EQ(lines.size(), 200u);
  for (const auto& l : lines) EXPECT_TRUE(json::accept(l)) << l;
  EXPECT_EQ(sql("SELECT count(*) FROM execution_log"), "200\n");
}

}  // namespace
}  // namespace dalm_session

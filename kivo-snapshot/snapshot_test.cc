// kivo-snapshot run as a program.
#include "kivo_stock/stock_fixture.h"

#include <set>
#include <thread>

namespace kivo_snapshot {
namespace {

using nlohmann::json;
using tevo_testing::read_file;
using tevo_testing::write_file;
namespace fs = std::filesystem;

constexpr auto npos = std::string::npos;

// Adds a shortcut that runs the kivo-snapshot program with the fixture's environment and work
// folder.
class SnapshotE2E : public kivo_stock::StockE2E {
 protected:
  tevo_testing::RunResult snapshot(const std::vector<std::string>& args) const {
    return run_program("kivo-snapshot", args);
  }
};

TEST_F(SnapshotE2E, SnapshotsShareOneFolderAndTheirOwnDailyNumber) {
  auto r = snapshot({"--ticker", "005930", "--data-file", data("collect-daily.json")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The first deep snapshot of the day gets number 001, followed by the ticker after an
  // underscore; the path is shown relative to the work folder.
  const std::string path = "./Stock/snapshot/snapshot-deep-001_005930.md";
  EXPECT_EQ(r.out, "Created " + path + "\n");
  EXPECT_EQ(r.err, "");
  const std::string doc = read_file(work / path);
  EXPECT_NE(doc.find("# Snapshot: 삼성전자 (005930), 2025-03-07\n"), npos) << doc;
  EXPECT_NE(doc.find("| 71000 | 71300 | 71800 | 70600 | -300 | -0.42 | 12345678 | 423850000000000 |"), npos) << doc;
  // The registry id is the SNAPSHOT prefix with the same number, and execution_log records the
  // mode as its command.
  EXPECT_EQ(rows("SELECT id, type, status, file_path, agent_id FROM artifact_registry", 5),
            std::vector<std::string>{"SNAPSHOT-001\tsnapshot\tcreated\t" + path + "\tkivo-snapshot"});
  EXPECT_EQ(rows("SELECT tool, command, output_path, dry_run, session_id FROM execution_log", 5),
            std::vector<std::string>{"kivo-snapshot\tdeep\t" + path + "\t0\tkivo-snapshot"});
  auto log = jsonl();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["tool"], "kivo-snapshot");
  EXPECT_EQ(log[0]["command"], "deep");
  EXPECT_EQ(log[0]["output_path"], path);

  // a journal in between leaves the snapshot numbers alone
  ASSERT_EQ(run_program("kivo-journal", {"--ticker", "1", "--name", "X"}).exit_code, 0);

  // without a data file there is no stock name; the schema's default fills the placeholder
  write_file(root / "tpl/snapshot-quick.toml",
             "[meta]\ntemplate_name = \"q\"\nschema_version = \"1\"\n"
             "[[fields]]\nname = \"stock_name\"\ndefault = \"(none)\"\n");
  // The body uses ${snapshot_number}, which the snapshot never sets as a template variable, so the
  // expected text keeps it literal while ${stock_name} takes the schema default.
  write_file(root / "tpl/snapshot-quick.body.md", "${stock_name} ${ticker} ${date} ${snapshot_number}\n");
  env["TEVO_TEMPLATES_DIR"] = (root / "tpl").string();
  // Number 002 follows the deep snapshot 001 despite the change of mode and the journal run in
  // between, so the numbering is shared across modes in the folder.
  auto quick = snapshot({"--ticker", "000660", "--mode", "quick", "--json"});
  ASSERT_EQ(quick.exit_code, 0) << quick.err;
  auto o = outcome(quick);
  EXPECT_EQ(o["summary"], "Created ./Stock/snapshot/snapshot-quick-002_000660.md");
  // stock_name is empty here rather than null as in --explain, and snapshot_number appears in the
  // data even though the body does not get it.
  EXPECT_EQ(o["data"], json::parse(R"({"dry_run": false, "file": "snapshot-quick-002_000660.md", "mode": "quick",
      "snapshot_number": 2, "stock_name": "", "ticker": "000660"})"));
  EXPECT_EQ(read_file(work / "Stock/snapshot/snapshot-quick-002_000660.md"),
            "(none) 000660 " + today() + " ${snapshot_number}\n");
}

TEST_F(SnapshotE2E, ExplainAndDryRun) {
  // The templates folder does not exist, yet explain still succeeds and names the schema path it
  // would read, with eleven data keys in all.
  env["TEVO_TEMPLATES_DIR"] = (root / "none").string();
  auto plan = snapshot({"--ticker", "005930", "--explain", "--json"});
  ASSERT_EQ(plan.exit_code, 0) << plan.err;
  auto o = outcome(plan);
  EXPECT_EQ(o["status"], "planned");
  EXPECT_EQ(o["summary"], "explain: snapshot 005930 mode=deep");
  EXPECT_EQ(o["data"]["stock_name"], nullptr);
  EXPECT_EQ(o["data"]["mode"], "deep");
  EXPECT_EQ(o["data"]["dry_run"], false);
  EXPECT_EQ(o["data"]["tool"], "kivo-snapshot");
  EXPECT_EQ(o["data"]["template_schema"], (root / "none/snapshot-deep.toml").string());
  EXPECT_EQ(o["data"].size(), 11u);
  // With a data file, the plan shows the stock name read from it and the path of the file.
  auto named = snapshot({"--ticker", "005930", "--explain", "--json", "--data-file", data("samsung.json")});
  EXPECT_EQ(outcome(named)["data"]["stock_name"], "삼성전자");
  EXPECT_EQ(outcome(named)["data"]["data_file"], data("samsung.json"));

  env["TEVO_TEMPLATES_DIR"] = (examples / "templates").string();
  auto dry = snapshot({"--ticker", "005930", "--dry-run", "--json"});
  ASSERT_EQ(dry.exit_code, 0) << dry.err;
  o = outcome(dry);
  // A dry run puts DRY in place of the number and writes neither the document nor the database,
  // yet it still appends one execution log record.
  EXPECT_EQ(o["summary"], "[dry-run] Would create ./Stock/snapshot/snapshot-deep-DRY_005930.md");
  EXPECT_EQ(o["data"], json::parse(R"({"dry_run": true, "file": "snapshot-deep-DRY_005930.md", "mode": "deep",
      "stock_name": "", "ticker": "005930"})"));
  EXPECT_FALSE(fs::exists(work / "Stock"));
  EXPECT_FALSE(db_exists());
  auto log = jsonl();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["dry_run"], true);
  EXPECT_EQ(log[0]["command"], "deep");
}

TEST_F(SnapshotE2E, FailuresPrintOnlyTheirOutcomeAndWriteNothing) {
  // Inputs for each failing step: a data file that is not JSON, an unclosed config table, a broken
  // schema, and a plain file where the database's folder would have to be.
  write_file(root / "bad/not-json.json", "nope");
  write_file(root / "config.toml", "[paths\n");
  write_file(root / "tpl-broken/snapshot-deep.toml", "[meta\n");
  write_file(root / "tpl-broken/snapshot-deep.body.md", "x\n");
  write_file(root / "blocker", "");
  const std::string bad = (root / "bad/not-json.json").string();
  const std::string missing = (root / "missing.json").string();
  const std::string broken = (root / "tpl-broken").string();
  struct Case {
    std::vector<std::string> args;
    tevo_testing::Env env;
    std::string summary;
  };
  // Each case gives extra arguments, environment overrides and the exact summary expected; config
  // and template summaries carry no code, while data-file summaries do.
  const Case cases[] = {
      {{"--config", (root / "config.toml").string()},
       {},
       "parsing config TOML from " + (root / "config.toml").string()},
      {{"--data-file", bad}, {}, "DATA_FILE_ERROR: parsing data file JSON " + bad},
      {{"--data-file", missing}, {}, "DATA_FILE_ERROR: reading data file " + missing},
      {{"--mode", "nope"}, {}, "template schema not found: " + (examples / "templates/snapshot-nope.toml").string()},
      {{}, {{"TEVO_TEMPLATES_DIR", broken}}, "parsing template TOML " + broken + "/snapshot-deep.toml"},
      {{},
       {{"TEVO_DB_PATH", (root / "blocker/state.db").string()}},
       "creating database directory " + (root / "blocker").string()},
  };
  for (const auto& c : cases) {
    // env is saved and restored around each case so that one case's overrides never reach the
    // next.
    auto e = env;
    for (const auto& [k, v] : c.env) env[k] = v;
    std::vector<std::string> args = {"--ticker", "999999"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // In text mode only the summary is printed, on stdout, with nothing on stderr; the --json run
    // must carry the same summary.
    auto text = snapshot(args);
    EXPECT_EQ(text.exit_code, 1) << c.summary;
    EXPECT_EQ(text.out, c.summary + "\n");
    EXPECT_EQ(text.err, "") << c.summary;
    args.push_back("--json");
    auto js = snapshot(args);
    EXPECT_EQ(js.exit_code, 1);
    EXPECT_EQ(js.err, "");
    EXPECT_EQ(outcome(js)["summary"], c.summary);
    env = e;
  }
  // a collect-daily file without the ticker's row
  auto absent = snapshot({"--ticker", "999999", "--data-file", data("collect-daily.json")});
  EXPECT_EQ(absent.exit_code, 1);
  EXPECT_EQ(absent.out, "DATA_FILE_ERROR: ticker 999999 not found in " + data("collect-daily.json") + "\n");
  EXPECT_EQ(absent.err, "");
  EXPECT_FALSE(fs::exists(work / "Stock"));
  EXPECT_FALSE(fs::exists(state / "logs"));
  EXPECT_FALSE(db_exists());
}

// A render past its work bound fails as the render step, in the place of the
// out-of-memory text, dry run or not; its error ("RENDER_ERROR: ...") holds ": ", so no
// error line follows the outcome, and nothing is written.
TEST_F(SnapshotE2E, ARenderPastItsWorkBoundEndsInTheRenderStep) {
  tevo_testing::write_overworked_template(root / "tpl", "snapshot-deep");
  env["TEVO_TEMPLATES_DIR"] = (root / "tpl").string();
  // Runs once normally and once as a dry run; the empty string means no extra flag.
  for (const std::string dry : {"", "--dry-run"}) {
    std::vector<std::string> args = {"--ticker", "005930"};
    if (!dry.empty()) args.push_back(dry);
    auto r = snapshot(args);
    EXPECT_EQ(r.exit_code, 1) << dry;
    EXPECT_EQ(r.out, "rendering exceeds its work limit\n") << dry;
    EXPECT_EQ(r.err, "") << dry;
  }
  EXPECT_FALSE(fs::exists(work / "Stock"));
}

TEST_F(SnapshotE2E, ModesWithSlashesAndTakenNamesStayInTheFolderAndNeverReplace) {
  write_file(root / "tpl/snapshot-a_b.toml", "[meta]\ntemplate_name = \"s\"\nschema_version = \"1\"\n");
  write_file(root / "tpl/snapshot-a_b.body.md", "${ticker}\n");
  // A body under a folder named after the raw mode; lookup flattens the mode's slash to "_", so
  // this body must not be read.
  write_file(root / "tpl/snapshot-a/b.body.md", "read through the folder\n");
  env["TEVO_TEMPLATES_DIR"] = (root / "tpl").string();
  // The number 001 is already taken for the same mode and flattened ticker, which pushes the new
  // file to 002 and leaves the existing file as it was.
  write_file(work / "Stock/snapshot/snapshot-a_b-001_x_y.md", "earlier\n");
  auto r = snapshot({"--ticker", "x/y", "--mode", "a/b"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Created ./Stock/snapshot/snapshot-a_b-002_x_y.md\n");
  EXPECT_EQ(read_file(work / "Stock/snapshot/snapshot-a_b-001_x_y.md"), "earlier\n");
  EXPECT_EQ(read_file(work / "Stock/snapshot/snapshot-a_b-002_x_y.md"), "x/y\n");
  // Only the program's own document is registered; the 001 file written by the test never was.
  EXPECT_EQ(rows("SELECT id FROM artifact_registry", 1), std::vector<std::string>{"SNAPSHOT-002"});
}

}  // namespace
}  // namespace kivo_snapshot

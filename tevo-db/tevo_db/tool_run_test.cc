/*
 * Tests fail_recorded and record_tool_run against a temporary log directory and database. They
 * check the printed JSON outcome, the execution_log rows and the JSONL line each run leaves, and
 * that a database that cannot open still lets the line be written.
 */
#include "tevo_db/tool_run.h"

#include "testing/testing.h"
#include "tevo_db/db.h"

#include <gtest/gtest.h>

namespace tevo_db {
namespace {

using tevo_core::Json;
using tevo_testing::TempDir;

tevo_core::RunStart start_of(std::vector<std::string> args) {
  return {std::chrono::steady_clock::now(), "prog", args, args};
}

// The failed outcome carries the gate only when one is given; either way the run is
// recorded with exit code 1 (the session id falling back to the tool) and the
// summary comes back as the error.
TEST(FailRecorded, PrintsTheOutcomeRecordsExitOneAndReturnsTheSummary) {
  TempDir tmp;
  auto config = tevo_core::TevoConfig::defaults();
  config.log_dir = tmp / "logs";
  config.db_path = tmp / "state.db";
  // One ToolRun serves both cases, so both rows share the tool name and the args.
  const ToolRun run = ToolRun::of(config, "tool-x", start_of({"--from", "r.json"}));
  const tevo_core::CommonArgs json{.json = true};

  struct Case {
    Json gate;
    ToolRecord record;
    Json data;
  };
  // Case one has a gate, a non-UTF-8 output path and dry_run true; case two has no gate, an
  // explicit session id and no path.
  const Case cases[] = {
      {Json{{"verdict", "deny"}},
       {"save", std::nullopt, tevo_core::Path("d\xff.md"), true},
       {{"gate", {{"verdict", "deny"}}}}},
      {Json(), {"close", "S-1", std::nullopt, false}, Json()},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    GateData gate;
    // Only a non-null gate becomes a GateData, so case two's printed data is null.
    if (!c.gate.is_null()) gate = [&] { return c.gate; };
    tevo_core::Error e = fail_recorded(run, json, c.record, "it failed", gate);
    const Json printed = Json::parse(testing::internal::GetCapturedStdout());
    // The returned error holds exactly one message, the summary.
    EXPECT_EQ(e.msgs, std::vector<std::string>{"it failed"});
    EXPECT_EQ(printed["command"], "tool-x");
    EXPECT_EQ(printed["status"], "failed");
    EXPECT_EQ(printed["summary"], "it failed");
    EXPECT_EQ(printed["data"], c.data);
  }
  auto db = TevoDb::open(config.db_path);
  ASSERT_TRUE(db);
  auto rows = db->prepare(
      "SELECT group_concat(tool || '|' || command || '|' || exit_code || '|' || coalesce(output_path, 'NULL') || "
      "'|' || dry_run || '|' || session_id, ' ') FROM (SELECT * FROM execution_log ORDER BY id)");
  ASSERT_TRUE(rows && rows->query_one());
  // The rows are joined by spaces in id order. The first shows NULL for the non-UTF-8 path and the
  // tool name as its session; the second shows session S-1.
  EXPECT_EQ(rows->column_text(0).value(), "tool-x|save|1|NULL|1|tool-x tool-x|close|1|NULL|0|S-1");
  const std::string line = tevo_testing::read_file(tmp / "logs/execution.jsonl");
  // Only the first line, the save's record, is checked.
  const Json first = Json::parse(line.substr(0, line.find('\n')));
  EXPECT_EQ(first["args"], Json({"--from", "r.json"}));
  EXPECT_EQ(first["exit_code"], 1);
  // The JSONL line holds the path as display text, with the invalid byte replaced by the UTF-8
  // bytes of the replacement character.
  EXPECT_EQ(first["output_path"], "d\xEF\xBF\xBD.md");
}

TEST(RecordToolRun, ADatabaseThatDoesNotOpenIsToldAndTheLineStillWritten) {
  TempDir tmp;
  tevo_testing::write_file(tmp / "file", "x");
  auto config = tevo_core::TevoConfig::defaults();
  config.log_dir = tmp / "logs";
  // A regular file sits where the database's directory would be, so opening the database fails.
  config.db_path = tmp / "file/state.db";
  testing::internal::CaptureStderr();
  record_tool_run(ToolRun::of(config, "tool-x", start_of({})), {"save", std::nullopt, std::nullopt}, 0);
  // rfind at position 0 checks that the warning begins standard error.
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("warning: failed to open database for logging: ", 0), 0u);
  // The JSONL line is still written even though the row was not.
  EXPECT_NE(tevo_testing::read_file(tmp / "logs/execution.jsonl"), "");
}

}  // namespace
}  // namespace tevo_db

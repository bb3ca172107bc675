/*
 * Tests record_run. They check that a run's own connection is reused for the row, and that each
 * RowOutputPath rule shows a non-UTF-8 output path as its bytes, as empty text or as NULL. They
 * also check that a recorder without a connection warns with the open-warning prefix, and that the
 * short JSONL form warns with the log's path. Standard error is captured around each run so its
 * warnings can be compared.
 */
#include "tevo_db/run_record.h"

#include "testing/testing.h"
#include "tevo_db/db.h"

#include <gtest/gtest.h>

namespace tevo_db {
namespace {

using tevo_testing::TempDir;

// Joins each row's columns with '|'; coalesce turns a NULL output_path into the text "NULL", so it
// differs from an empty path.
std::string rows_of(TevoDb& db) {
  auto stmt = db.prepare(
      "SELECT tool || '|' || command || '|' || coalesce(output_path, 'NULL') || '|' || "
      "session_id FROM execution_log ORDER BY id");
  EXPECT_TRUE(stmt);
  std::string out;
  while (stmt && *stmt->step()) out += *stmt->column_text(0) + "\n";
  return out;
}

// A run that opened the database records its row on that connection: the path the
// recorder would otherwise open is unusable here (its parent is a regular file).
TEST(RecordRun, ReusesTheRunsConnectionAndAppliesTheRowPathRule) {
  TempDir tmp;
  auto db = TevoDb::open(tmp / "state.db");
  ASSERT_TRUE(db);
  tevo_testing::write_file(tmp / "file", "x");
  RecordOptions rec;
  rec.jsonl_path = tmp / "logs/execution.jsonl";
  // This path lies under a regular file, so it cannot be opened; a row can only land through
  // rec.db.
  rec.db_path = tmp / "file/state.db";
  rec.db = &*db;
  rec.session_id = "S";
  rec.db_open_warning = "open warning: ";
  struct Case {
    RowOutputPath rule;
    const char* path;
    const char* shown;
  };
  // Byte 0xff never occurs in UTF-8, so the first three paths test the fallback of each rule, and
  // "d.md" shows that a UTF-8 path passes unchanged under NullUnlessUtf8.
  const Case cases[] = {{RowOutputPath::AsGiven, "a\xff.md", "a\xff.md"},
                        {RowOutputPath::EmptyUnlessUtf8, "b\xff.md", ""},
                        {RowOutputPath::NullUnlessUtf8, "c\xff.md", "NULL"},
                        {RowOutputPath::NullUnlessUtf8, "d.md", "d.md"}};
  std::string want;
  for (const auto& c : cases) {
    rec.row_output = c.rule;
    tevo_core::RunFacts facts{.tool = "t", .command = "c", .output = tevo_core::Path(c.path)};
    testing::internal::CaptureStderr();
    record_run(facts, std::chrono::steady_clock::now(), rec);
    // Empty, because both the JSONL append and the row on the reused connection succeed.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    want += std::string("t|c|") + c.shown + "|S\n";
  }
  EXPECT_EQ(rows_of(*db), want);
  EXPECT_NE(tevo_testing::read_file(tmp / "logs/execution.jsonl"), "");

  // without a connection of the run's own, the recorder opens one, and says so when it cannot
  rec.db = nullptr;
  testing::internal::CaptureStderr();
  record_run(tevo_core::RunFacts{.tool = "t", .command = "c"}, std::chrono::steady_clock::now(), rec);
  // rfind with position 0 checks that the output starts with the open-warning prefix.
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("open warning: ", 0), 0u);
}

TEST(RecordRun, TheShortLineWarnsWithThePath) {
  TempDir tmp;
  tevo_testing::write_file(tmp / "file", "x");
  RecordOptions rec;
  // The parent is a regular file, so the append fails while opening and not in the line's write;
  // PathUnlessWrite then prints the prefix followed by the path.
  rec.jsonl_path = tmp / "file/execution.jsonl";  // cannot be opened
  rec.jsonl_form = JsonlForm::Short;
  rec.jsonl_warning = "warning: failed to write JSONL log to ";
  rec.jsonl_warning_form = JsonlWarning::PathUnlessWrite;
  // SQLite is turned off, so the JSONL warning is the only output.
  rec.sqlite_enabled = false;
  testing::internal::CaptureStderr();
  record_run(tevo_core::RunFacts{.tool = "dalm-fill", .command = "fill"}, std::chrono::steady_clock::now(), rec);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "warning: failed to write JSONL log to " + tevo_core::display(rec.jsonl_path) + "\n");
}

}  // namespace
}  // namespace tevo_db

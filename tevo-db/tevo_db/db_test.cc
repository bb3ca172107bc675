/*
 * Tests the database layer against real files in a temporary directory. It covers opening and
 * migrating, errors that name each failing step, the per-table row helpers, and strict statement
 * reads. Each test opens its own file. Most checks read values back through scalar, which turns
 * one result cell into text.
 */
#include "tevo_db/db.h"

#include "testing/testing.h"
#include "tevo_db/artifacts.h"
#include "tevo_db/counters.h"
#include "tevo_db/execution_log.h"
#include "tevo_db/quality.h"
#include "tevo_db/slot_fill_log.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace tevo_db {
namespace {

using tevo_testing::TempDir;

// The single text or integer value of a query, as text ("NULL" for null).
std::string scalar(TevoDb& db, const std::string& sql) {
  auto stmt = db.prepare(sql);
  EXPECT_TRUE(stmt) << sql;
  if (!stmt || !stmt->query_one()) return "<none>";
  // column_opt_text fails on an INTEGER, so integers fall through to the strict integer read. A
  // REAL or BLOB cell makes value() throw.
  if (auto t = stmt->column_opt_text(0); t) return t->value_or("NULL");
  return std::to_string(stmt->column_int64(0).value());
}

TEST(Open, CreatesDirectoriesFileTablesAndIndexes) {
  TempDir tmp;
  // Two missing directory levels show open creating the whole parent chain.
  auto db = TevoDb::open(tmp / "a/b/state.db");
  ASSERT_TRUE(db) << db.error().chain();
  EXPECT_EQ(scalar(*db, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(scalar(*db, "PRAGMA user_version"), "1");
  EXPECT_EQ(scalar(*db,
                   "SELECT group_concat(version || '=' || description, '|') FROM "
                   "(SELECT * FROM schema_migrations ORDER BY version)"),
            "1.0=Initial schema: counters, artifact_registry, execution_log, slot_fill_log|"
            "1.1=Add quality_snapshots table");
  // Internal sqlite_ tables are excluded, so the count covers only schema tables,
  // schema_migrations among them.
  EXPECT_EQ(scalar(*db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"), "6");
  EXPECT_EQ(scalar(*db, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%'"), "16");
  EXPECT_EQ(scalar(*db, "PRAGMA foreign_keys"), "1");
}

TEST(Open, ReopenAppliesNothingAndPartialSchemaGetsOnlyWhatIsMissing) {
  TempDir tmp;
  Path p = tmp / "state.db";
  {
    auto db = TevoDb::open(p);
    ASSERT_TRUE(db);
    EXPECT_TRUE(db->migrate()->empty());
    // Dropping 1.1 and adding the unknown 9.9 makes the next open reapply only 1.1 and leave 9.9
    // alone.
    ASSERT_TRUE(
        db->exec("DELETE FROM schema_migrations WHERE version = '1.1';"
                 "INSERT INTO schema_migrations (version) VALUES ('9.9');"));
  }
  auto db = TevoDb::open(p);
  ASSERT_TRUE(db);
  // open has just recorded 1.1 again. Deleting it once more lets migrate's own return value be
  // checked: only the name of the migration behind 1.1.
  ASSERT_TRUE(db->exec("DELETE FROM schema_migrations WHERE version = '1.1'"));
  EXPECT_EQ(db->migrate().value(), std::vector<std::string>{"002_quality_snapshots"});
  // 9.9 has no built-in migration, yet it stays recorded beside the two real versions.
  EXPECT_EQ(db->applied_versions().value(), (std::set<std::string>{"1.0", "1.1", "9.9"}));
}

TEST(Open, FailuresNameTheStep) {
  TempDir tmp;
  std::filesystem::create_directories(tmp / "dir");
  // A directory given as the database path passes directory creation and fails in SQLite's open.
  auto dir = TevoDb::open(tmp / "dir");
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().outermost(), "opening database " + (tmp / "dir").string());

  tevo_testing::write_file(tmp / "file", "x");
  // A regular file where a directory is needed fails earlier, at directory creation.
  auto below = TevoDb::open(tmp / "file/state.db");
  ASSERT_FALSE(below);
  EXPECT_EQ(below.error().outermost(), "creating database directory " + (tmp / "file").string());

  // The embedded NUL is rejected before opening. The check below shows that no file named by the
  // text before the NUL was created.
  auto nul = TevoDb::open(tmp / std::string("a\0b", 3));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().outermost().rfind("opening database ", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(tmp / "a"));
}

TEST(Rows, CountersStepPerKeyAndDate) {
  TempDir tmp;
  auto db = TevoDb::open(tmp / "state.db");
  ASSERT_TRUE(db);
  // Each agent and date pair has its own sequence, so a new date starts again at 1.
  EXPECT_EQ(next_counter(*db, "CC", "250314").value(), 1u);
  EXPECT_EQ(next_counter(*db, "CC", "250314").value(), 2u);
  EXPECT_EQ(next_counter(*db, "CC", "250315").value(), 1u);
  EXPECT_EQ(scalar(*db, "SELECT agent_id || ' ' || date || ' ' || seq FROM counters WHERE id = 'CC_250314'"),
            "CC 250314 2");
  // The path form of peek_counter opens the file on its own. A missing row and a missing directory
  // both give 0.
  EXPECT_EQ(peek_counter(tmp / "state.db", "CC", "250314"), 2u);
  EXPECT_EQ(peek_counter(tmp / "state.db", "XX", "250314"), 0u);
  EXPECT_EQ(peek_counter(tmp / "missing/dir/state.db", "CC", "250314"), 0u);

  // The counter is set to the largest 32-bit value, so the next step fails and the stored seq
  // stays as it was.
  ASSERT_TRUE(db->exec("UPDATE counters SET seq = 4294967295 WHERE id = 'CC_250314'"));
  auto full = next_counter(*db, "CC", "250314");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().outermost(), "UPSERT counter with RETURNING");
  EXPECT_EQ(scalar(*db, "SELECT seq FROM counters WHERE id = 'CC_250314'"), "4294967295");
  // the failed step was rolled back: the connection can go on
  EXPECT_EQ(next_counter(*db, "CC", "250316").value(), 1u);
}

TEST(Rows, UpsertKeepsCreatedAtAndRegisterResetsTheRow) {
  TempDir tmp;
  auto db = TevoDb::open(tmp / "state.db");
  ASSERT_TRUE(db);
  // The lone 0xFF byte is not valid UTF-8. The stored file_path holds U+FFFD in its place.
  ArtifactRecord r{"a1", "wo",    "saved", "Title",     Path("docs/\xFFwo.md"), "1.0", "0.1.0", 3,
                   2,    "agent", "sess",  std::nullopt};
  ASSERT_TRUE(upsert_artifact(*db, r));
  ASSERT_TRUE(
      db->exec("UPDATE artifact_registry SET created_at = '2000-01-01 00:00:00', "
               "updated_at = '2000-01-01 00:00:00'"));
  EXPECT_EQ(scalar(*db, "SELECT file_path FROM artifact_registry"), "docs/\xEF\xBF\xBDwo.md");
  r.title.reset();
  ASSERT_TRUE(upsert_artifact(*db, r));
  EXPECT_EQ(scalar(*db, "SELECT coalesce(title, 'NULL') || ' ' || created_at FROM artifact_registry"),
            "NULL 2000-01-01 00:00:00");
  EXPECT_NE(scalar(*db, "SELECT updated_at FROM artifact_registry"), "2000-01-01 00:00:00");

  // register_artifact resets the row: status becomes created, both slot counts become 0 and the
  // four optional columns become null.
  ASSERT_TRUE(register_artifact(*db, "init", "a1", "wo", "docs/wo.md"));
  EXPECT_EQ(scalar(*db,
                   "SELECT status || ' ' || agent_id || ' ' || slots_total || slots_filled || ' ' || "
                   "coalesce(schema_version, tool_version, session_id, parent_id, 'all-null') "
                   "FROM artifact_registry"),
            "created init 00 all-null");

  auto found = find_artifact(*db, "a1");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->status, "created");
  EXPECT_EQ((*found)->file_path, Path("docs/wo.md"));
  EXPECT_EQ((*found)->agent_id, "init");
  EXPECT_EQ((*found)->schema_version, std::nullopt);
  ASSERT_TRUE(upsert_artifact(*db, **found));  // a row read back writes back unchanged
  EXPECT_EQ(find_artifact(*db, "a1").value(), *found);
  ASSERT_TRUE(delete_artifact(*db, "a1"));
  EXPECT_EQ(find_artifact(*db, "a1").value(), std::nullopt);
  // A BLOB title cannot be read as text, so find_artifact fails, and the error names that read.
  ASSERT_TRUE(db->exec("INSERT INTO artifact_registry (id, type, title) VALUES ('odd', 'wo', x'07')"));
  auto odd = find_artifact(*db, "odd");
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().outermost(), "reading artifact odd");

  r.id = "child";
  // With foreign keys on, a parent_id that names no row makes the upsert fail.
  r.parent_id = "no-such-parent";
  auto orphan = upsert_artifact(*db, r);
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error().outermost(), "upserting artifact child");
}

TEST(Rows, ExecutionSnapshotAndSlotFillRows) {
  TempDir tmp;
  auto db = TevoDb::open(tmp / "state.db");
  ASSERT_TRUE(db);
  // Both optional fields are null and read back as N; dry_run reads back as 1 and args as the
  // fixed [].
  ASSERT_TRUE(log_execution(*db, {"tool", "cmd x", 0, 17, std::nullopt, std::nullopt, true, "CC"}));
  EXPECT_EQ(scalar(*db,
                   "SELECT args || dry_run || coalesce(tool_version, 'N') || coalesce(output_path, 'N') || "
                   "duration_ms || session_id FROM execution_log"),
            "[]1NN17CC");
  auto first = insert_quality_snapshot(*db, "abc", "{}");
  auto second = insert_quality_snapshot(*db, "abc", "{}");
  ASSERT_TRUE(first && second);
  // Two inserts of identical values still return increasing values.
  EXPECT_LT(*first, *second);
  ASSERT_TRUE(log_slot_fill(*db, "doc", "summary", "agent", 42));
  // The stored fill_method is manual, although log_slot_fill was given no method.
  EXPECT_EQ(scalar(*db, "SELECT fill_method || content_length FROM slot_fill_log"), "manual42");
}

TEST(Statements, NoRowIsDistinguishableAndReadsAreStrict) {
  TempDir tmp;
  auto db = TevoDb::open(tmp / "state.db");
  ASSERT_TRUE(db);
  auto none = db->prepare("SELECT id FROM counters WHERE id = ?1");
  ASSERT_TRUE(none);
  ASSERT_TRUE(none->bind_text(1, "x"));
  auto r = none->query_one();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().cause, tevo_core::Cause::NoRow);
  auto typed = db->prepare("SELECT 1, 'one', NULL");
  ASSERT_TRUE(typed && typed->query_one());
  // Reads are strict: an INTEGER is not text, a TEXT is not an integer, and NULL fails a
  // non-optional read.
  EXPECT_FALSE(typed->column_text(0));
  EXPECT_FALSE(typed->column_int64(1));
  EXPECT_EQ(typed->column_opt_int64(2).value(), std::nullopt);
  EXPECT_FALSE(typed->column_text(2));
  auto bad = db->prepare("SELECT * FROM nowhere");
  ASSERT_FALSE(bad);
  // A prepare failure carries the database's error, not the NoRow cause.
  EXPECT_NE(bad.error().cause, tevo_core::Cause::NoRow);
}

}  // namespace
}  // namespace tevo_db

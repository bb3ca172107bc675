// summary and health, through the built program.
#include "status_fixture.h"

namespace tevo_status {
namespace {

using tevo_testing::write_file;

TEST_F(StatusE2E, SummaryOfAnEmptyDatabase) {
  auto r = status({"summary"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Artifacts: 0 total, 0 incomplete | Journal: (none) | Snapshot: (none) | Last run: (none)\n");
  EXPECT_EQ(r.err, "");
  // The default database path starts out absent, so this also shows that the summary's open runs
  // any time the program reads the database, even when every figure is zero.
  EXPECT_TRUE(std::filesystem::exists(db_path));  // the open creates it

  // Neither --dry-run nor --explain changes what summary does: the outcome stays "applied" and
  // carries no "explain" member.
  auto j = outcome(status({"summary", "--json", "--dry-run", "--explain"}));
  EXPECT_EQ(j["command"], "tevo-status");
  EXPECT_EQ(j["status"], "applied");
  EXPECT_FALSE(j.contains("explain"));
  // The expected text lists the six keys in alphabetical order, so a renamed, added or reordered
  // key fails this exact comparison of the dumped data.
  const std::string want = R"j({"counter_entries":0,"incomplete_artifacts":0,"last_tool_run":"(none)",)j"
                           R"j("latest_journal_date":"(none)","latest_snapshot_date":"(none)","total_artifacts":0})j";
  EXPECT_EQ(j["data"].dump(), want);
}

// Nine registry rows give the total of 9. Only "complete" and "archived" leave the incomplete
// count: a3, a4, a5 ("weird" included), j1 and s1 make 5.
TEST_F(StatusE2E, SummaryCountsStatusesAndTakesTheLatestDates) {
  exec_sql(R"(
    INSERT INTO counters (id, agent_id, date, seq) VALUES ('cc_260101', 'cc', '260101', 3), ('wo_260101', 'wo', '260101', 1);
    INSERT INTO artifact_registry (id, type, status, updated_at) VALUES
      ('a1', 'wo', 'complete', '2026-01-01 00:00:00'), ('a2', 'wo', 'archived', '2026-01-01 00:00:00'),
      ('a3', 'wo', 'created', '2026-01-01 00:00:00'), ('a4', 'ar', 'in_progress', '2026-01-01 00:00:00'),
      ('a5', 'x', 'weird', '2026-01-01 00:00:00'),
      ('j1', 'journal', 'created', '2026-03-04 10:00:00'), ('j2', 'journal', 'complete', '2026-03-05 01:02:03'),
      ('j3', 'journal', 'complete', '2025-12-31T23:59:59Z'),
      ('s1', 'snapshot', 'created', '2026-02-01T05:00:00+09:00');
    INSERT INTO execution_log (tool, command, timestamp) VALUES
      ('dalm-init', 'wo', '2026-03-01 09:00:00'), ('dalm-save', 'save', '2026-03-02 08:00:00');
  )");
  // The journal date is the date part of j2's "2026-03-05 01:02:03", which is later than j3's
  // "2025-12-31T23:59:59Z". The snapshot keeps "2026-02-01" from a "+09:00" stamp with no shift to
  // another zone. The last run is the latest execution_log timestamp in full.
  auto r = status({"summary"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out,
            "Artifacts: 9 total, 5 incomplete | Journal: 2026-03-05 | Snapshot: 2026-02-01 | "
            "Last run: 2026-03-02 08:00:00\n");
  // The counters figure appears only in the data, never in the text line; here it counts the two
  // counters rows.
  EXPECT_EQ(outcome(status({"--json", "summary"}))["data"]["counter_entries"], 2);
}

// A table that an older schema lacks counts as empty; a table that is there but
// cannot be read (its root page and its indexes' overwritten) ends the summary.
TEST_F(StatusE2E, SummaryOfADamagedDatabase) {
  // Each case either damages tables of a full database or drops one table. Damage stops the
  // summary with the query error, while a dropped table counts as empty and the later figures are
  // still read.
  const std::string malformed = "Query error: database disk image is malformed\n";
  struct Case {
    const char* name;
    std::vector<std::string> damaged;
    const char* drop;
    int code;
    std::string out;
  } cases[] = {
      {"registry and slot fill log damaged", {"artifact_registry", "slot_fill_log"}, "", 10, malformed},
      {"execution log damaged", {"execution_log"}, "", 10, malformed},
      {"counters damaged, counted only in the data", {"counters"}, "", 10, malformed},
      {"no registry in an older schema",
       {},
       "DROP TABLE artifact_registry",
       0,
       "Artifacts: 0 total, 0 incomplete | Journal: (none) | Snapshot: (none) | Last run: 2026-03-02 08:00:00\n"},
      {"no execution log in an older schema",
       {},
       "DROP TABLE execution_log",
       0,
       "Artifacts: 500 total, 500 incomplete | Journal: (none) | Snapshot: (none) | Last run: (none)\n"},
  };
  for (const auto& c : cases) {
    // Removing the database with its -wal and -shm files gives every case a fresh database, so
    // damage from one case cannot leak into the next.
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(db_path.string() + suffix);
    exec_sql(kRowsInEveryTable);
    exec_sql(c.drop);
    if (!c.damaged.empty()) damage_tables(c.damaged);
    auto r = status({"summary"});
    EXPECT_EQ(r.exit_code, c.code) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, "") << c.name;
    auto j = outcome(status({"summary", "--json"}));
    EXPECT_EQ(j["status"], c.code == 0 ? "applied" : "failed") << c.name;
    // A failed summary carries null data, not partial figures.
    EXPECT_EQ(j["data"].is_null(), c.code != 0) << c.name;
  }
}

// Another connection holds the write lock with an uncommitted insert. The summary must still read
// the committed state rather than fail or wait for it.
TEST_F(StatusE2E, SummaryReadsWhileAWriterHoldsTheDatabase) {
  exec_sql("INSERT INTO artifact_registry (id, type) VALUES ('a1', 'wo')");
  auto writer = hold_write_lock("INSERT INTO artifact_registry (id, type) VALUES ('a2', 'wo')");
  ASSERT_TRUE(writer.held());
  auto r = status({"summary"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  // The first 32 characters are exactly the artifact counts. The row a1 was inserted without a
  // status and still counts as incomplete.
  EXPECT_EQ(r.out.substr(0, 32), "Artifacts: 1 total, 1 incomplete");  // the uncommitted row is not seen
}

// Deleting the "1.1" row from schema_migrations together with its table makes the database look
// older, so the program's open has to rebuild quality_snapshots.
TEST_F(StatusE2E, AnOlderSchemaIsMigratedByTheOpen) {
  // a database from before the quality snapshots
  exec_sql(
      "INSERT INTO artifact_registry (id, type) VALUES ('a1', 'wo');"
      "DROP TABLE quality_snapshots; DELETE FROM schema_migrations WHERE version = '1.1';");
  auto has_table = [&] {  // the fixture's plain open, which migrates nothing
    return !column("SELECT name FROM sqlite_master WHERE name = 'quality_snapshots'").empty();
  };
  ASSERT_FALSE(has_table());
  auto r = status({"summary"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, 32), "Artifacts: 1 total, 1 incomplete");
  EXPECT_TRUE(has_table());
}

TEST_F(StatusE2E, DatabaseThatDoesNotOpen) {
  // a database directory below a regular file, and a file that is no database
  write_file(root / "blocker", "x");
  write_file(root / "garbage.db", std::string(4096, 'g'));
  for (const auto& [path, message] :
       {std::pair{root / "blocker/sub/state.db", "creating database directory " + (root / "blocker/sub").string()},
        std::pair{root / "garbage.db", std::string("setting database pragmas")}}) {
    env["TEVO_DB_PATH"] = path.string();
    // Summary, artifact and session all stop at the same open failure with exit code 10 and
    // nothing on stderr.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"summary"}, {"artifact", "WO-001"}, {"session", "cc"}}) {
      auto r = status(args);
      EXPECT_EQ(r.exit_code, 10) << args[0];
      EXPECT_EQ(r.out, "Cannot open DB: " + message + "\n");
      EXPECT_EQ(r.err, "");
    }
    // Health still prints its outcome, but with db_open failing it lists no table_ checks, since
    // those run only on a database that opened.
    auto h = status({"health"});
    EXPECT_EQ(h.exit_code, 10);
    EXPECT_NE(h.out.find("  [FAIL] db_open: " + path.string() + "\n"), std::string::npos) << h.out;
    EXPECT_EQ(h.out.find("table_"), std::string::npos) << h.out;
  }
  EXPECT_EQ(tevo_testing::read_file(root / "garbage.db"), std::string(4096, 'g'));  // left as it was
}

// The text lists the checks in their fixed order: db_open, the four working tables, templates_dir,
// then log_dir_writable. The missing two-level log folder is created along the way.
TEST_F(StatusE2E, HealthCreatesTheDatabaseAndTheLogDirectory) {
  std::filesystem::create_directories(root / "templates");
  env["TEVO_TEMPLATES_DIR"] = (root / "templates").string();
  env["TEVO_LOG_DIR"] = (root / "logs/deeper").string();
  auto r = status({"health"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "Health check: all OK\n  [OK] db_open: " + db_path.string() +
                       "\n  [OK] table_counters\n  [OK] table_artifact_registry\n  [OK] table_execution_log\n"
                       "  [OK] table_slot_fill_log\n  [OK] templates_dir: " +
                       (root / "templates").string() + "\n  [OK] log_dir_writable: " + (root / "logs/deeper").string() +
                       "\n");
  EXPECT_TRUE(std::filesystem::is_directory(root / "logs/deeper"));
  EXPECT_TRUE(std::filesystem::exists(db_path));

  // Health puts its results in checks, not data. A table check has no detail, so index 1
  // (table_counters) has a null detail.
  auto j = outcome(status({"health", "--json"}));
  EXPECT_TRUE(j["data"].is_null());
  EXPECT_TRUE(j["checks"][1]["detail"].is_null());
  EXPECT_EQ(j["checks"][1]["name"], "table_counters");
}

// One failing check turns the whole outcome into a failure with exit code 10, but the database and
// table checks still report OK beside it.
TEST_F(StatusE2E, HealthFailsOnlyTheCheckThatFails) {
  write_file(root / "file", "x");
  env["TEVO_TEMPLATES_DIR"] = (root / "missing").string();
  env["TEVO_LOG_DIR"] = (root / "file/logs").string();  // cannot be created below a file
  auto r = status({"health"});
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "Health check: some checks failed");
  EXPECT_NE(r.out.find("  [OK] db_open"), std::string::npos);
  EXPECT_NE(r.out.find("  [OK] table_slot_fill_log\n"), std::string::npos);
  EXPECT_NE(r.out.find("  [FAIL] templates_dir: " + (root / "missing").string()), std::string::npos);
  EXPECT_NE(r.out.find("  [FAIL] log_dir_writable: " + (root / "file/logs").string()), std::string::npos);

  // a regular file passes as the templates path; an existing table gone fails its check
  env["TEVO_TEMPLATES_DIR"] = (root / "file").string();
  env.erase("TEVO_LOG_DIR");
  // After the table is dropped, its check fails even though the database still opens.
  exec_sql("DROP TABLE slot_fill_log");
  r = status({"health"});
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_NE(r.out.find("  [OK] templates_dir"), std::string::npos);
  EXPECT_NE(r.out.find("  [FAIL] table_slot_fill_log\n"), std::string::npos) << r.out;
}

// A config that does not parse falls back to the defaults. The environment override is then
// ignored too, so the default state.db is made and elsewhere.db is not, with exit code 0 and an
// empty stderr.
TEST_F(StatusE2E, UnreadableConfigMeansDefaultsWithoutOverrides) {
  write_file(root / "bad.toml", "[paths\n");
  env["TEVO_DB_PATH"] = (root / "elsewhere.db").string();  // ignored with the defaults
  auto r = status({"summary", "--config", (root / "bad.toml").string()});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(std::filesystem::exists(db_path));
  EXPECT_FALSE(std::filesystem::exists(root / "elsewhere.db"));
}

}  // namespace
}  // namespace tevo_status

// tevo-lint through the built program.
#include "testing/program_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

namespace tevo_lint {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tevo_testing::write_file;

// Runs the built tevo-lint inside the fixture's directories; db_path is the database path that the
// db output is compared against.
class LintE2E : public tevo_testing::ProgramTest {
 protected:
  fs::path db_path = state / "state.db";

  tevo_testing::RunResult lint(const std::vector<std::string>& args) const { return run_program("tevo-lint", args); }
};

// The em dash as UTF-8 bytes, the separator used in summaries and warnings.
const char* kEm = "\xE2\x80\x94";

// For example ("mixed.md", 4, 1, 3, false) gives "mixed.md: 4 total slots, 1 filled, 3 empty —
// lint_failed".
std::string fmt_summary(const std::string& file, int total, int filled, int empty, bool passed) {
  return file + ": " + std::to_string(total) + " total slots, " + std::to_string(filled) + " filled, " +
         std::to_string(empty) + " empty " + kEm + (passed ? " ok" : " lint_failed");
}

TEST_F(LintE2E, ArtifactFiguresAndExitCodes) {
  struct Case {
    const char* name;
    std::string text;
    int total, filled, empty, legacy;
    // In mixed.md the 4 slots are envelope a, envelope b and the two bare c markers; d sits in a
    // code fence and is not counted. Envelope a holds only a marker, so it counts as empty, giving
    // the empty names a, c, c (repeats kept) and 2 legacy markers.
    std::vector<std::string> names;
  } cases[] = {
      {"filled.md", "<!-- TEVO:SLOT a START -->\ndone\n<!-- TEVO:SLOT a END -->\n", 1, 1, 0, 0, {}},
      {"code-only.md", "```\n{{AGENT:x}}\n```\n", 0, 0, 0, 0, {}},
      {"blank-envelope.md", "<!-- TEVO:SLOT a START -->\n\n<!-- TEVO:SLOT a END -->\n", 1, 0, 1, 0, {"a"}},
      {"mixed.md",
       "<!-- TEVO:SLOT a START -->\n{{AGENT:a}}\n<!-- TEVO:SLOT a END -->\n"
       "<!-- TEVO:SLOT b START -->\nok\n<!-- TEVO:SLOT b END -->\n"
       "x {{AGENT:c}} {{AGENT:c}}\n```\n{{AGENT:d}}\n```\n",
       4,
       1,
       3,
       2,
       {"a", "c", "c"}},
  };
  for (const auto& c : cases) {
    write_file(work / c.name, c.text);
    auto r = lint({"artifact", c.name, "--json"});
    // Any empty slot fails the lint with exit 2; the code-only case shows that fenced markers are
    // not slots at all.
    const bool passed = c.empty == 0;
    EXPECT_EQ(r.exit_code, passed ? 0 : 2) << c.name;
    auto j = outcome(r);
    EXPECT_EQ(j["status"], passed ? "applied" : "failed") << c.name;
    EXPECT_EQ(j["summary"], fmt_summary(c.name, c.total, c.filled, c.empty, passed));
    EXPECT_EQ(j["data"]["total_slots"], c.total) << c.name;
    EXPECT_EQ(j["data"]["filled_slots"], c.filled) << c.name;
    EXPECT_EQ(j["data"]["empty_count"], c.empty) << c.name;
    EXPECT_EQ(j["data"]["legacy_count"], c.legacy) << c.name;
    EXPECT_EQ(j["data"]["empty_names"], json(c.names)) << c.name;
    // The warnings key is present only when legacy markers were found.
    EXPECT_EQ(j.contains("warnings"), c.legacy > 0) << c.name;
  }
  // the keys in byte order, the warning on standard error in text form
  auto j = outcome(lint({"artifact", "mixed.md", "--json"}));
  // The first 30 bytes of the compact dump are exactly the first two keys, which shows that data
  // keys come out in byte order.
  EXPECT_EQ(j["data"].dump().substr(0, 30), R"j({"empty_count":3,"empty_names")j");
  EXPECT_EQ(j["warnings"][0],
            std::string("2 legacy slot(s) without envelope wrapper ") + kEm + " run dalm-fill expand to migrate");
  // Without --json, the summary goes to standard output and the warning, prefixed "warning: ",
  // goes to standard error.
  auto text = lint({"artifact", "mixed.md"});
  EXPECT_EQ(text.out, std::string("mixed.md: 4 total slots, 1 filled, 3 empty ") + kEm + " lint_failed\n");
  EXPECT_EQ(text.err, std::string("warning: 2 legacy slot(s) without envelope wrapper ") + kEm +
                          " run dalm-fill expand to migrate\n");

  // --list-empty passes and still names the empty slots
  auto listed = lint({"artifact", "mixed.md", "--list-empty", "--json"});
  EXPECT_EQ(listed.exit_code, 0);
  EXPECT_EQ(outcome(listed)["status"], "applied");
  EXPECT_EQ(outcome(listed)["data"]["empty_names"].size(), 3u);
  // Also guards against the configuration load in run creating state.
  EXPECT_FALSE(fs::exists(state));  // the artifact lint writes nothing, not even a database
}

TEST_F(LintE2E, UnreadableDocumentAndPlans) {
  // The lone high byte makes the text invalid UTF-8, so the read fails just as it does for a
  // missing file or a directory.
  write_file(work / "latin1.md", "caf\xe9\n");
  fs::create_directories(work / "dir.md");
  struct Case {
    const char* file;
    const char* cause;
  } cases[] = {{"missing.md", "No such file or directory"},
               {"dir.md", "Is a directory"},
               {"latin1.md", "stream did not contain valid UTF-8"}};
  for (const auto& c : cases) {
    auto r = lint({"artifact", c.file});
    // Each unreadable document exits 3 and prints the reason from the system or the UTF-8 decoder
    // after the file name.
    EXPECT_EQ(r.exit_code, 3) << c.file;
    EXPECT_EQ(r.out, std::string("Cannot read file '") + c.file + "': " + c.cause + "\n");
  }
  // --explain takes precedence over --dry-run and reads nothing, so a missing file still exits 0.
  // Each plan step carries its own number after the printed index, hence "1. 1.".
  auto plan = lint({"artifact", "missing.md", "--explain", "--dry-run"});
  EXPECT_EQ(plan.exit_code, 0);
  EXPECT_EQ(plan.out,
            "Would lint file: missing.md\nExecution plan:\n  1. 1. Read file: missing.md\n"
            "  2. 2. Find all slot markers with find_slots()\n  3. 3. Find empty slots with list_empty()\n"
            "  4. 4. Report: total, filled, empty, legacy counts\n  5. 5. Exit 2 if empty slots found (lint failed)\n");
  auto dry = outcome(lint({"artifact", "missing.md", "--dry-run", "--json"}));
  EXPECT_EQ(dry["summary"], "Dry-run: would lint missing.md");
  // The dry-run data holds only the flag and the file name.
  EXPECT_EQ(dry["data"], (json{{"dry_run", true}, {"file", "missing.md"}}));
  auto db_plan = lint({"db", "--explain"});
  EXPECT_EQ(db_plan.exit_code, 0);
  // The db plan shows the database path that the configuration resolves to.
  EXPECT_NE(db_plan.out.find("  1. 1. Open database: " + db_path.string() + "\n"), std::string::npos);
  EXPECT_EQ(outcome(lint({"--dry-run", "db", "--json"}))["summary"], "Dry-run: would check DB at " + db_path.string());
  // Neither plan created the state directory.
  EXPECT_FALSE(fs::exists(state));
}

// Under a memory limit, a document too large to read (/dev/zero never ends) and one whose parsed
// slots outgrow the limit both end as exit 3 with the allocation error.
TEST_F(LintE2E, RunningOutOfMemoryEndsAsAnUnreadableDocument) {
  // Skipped, with the reason, where the limit cannot be applied.
  if (auto why = tevo_testing::memory_limit_unusable(); !why.empty()) GTEST_SKIP() << why;
  std::string markers;
  // 1,500,000 markers of 12 bytes each make an 18,000,000-byte file.
  for (int i = 0; i < 1'500'000; ++i) markers += "{{AGENT:s}}\n";
  write_file(work / "many.md", markers);  // read whole, but its slots outgrow the limit
  for (const char* file : {"/dev/zero", "many.md"}) {
    auto r = run_program_in_low_memory("tevo-lint", {"artifact", file});
    EXPECT_EQ(r.exit_code, 3) << file << r.err;
    EXPECT_EQ(r.out, std::string("Cannot read file '") + file + "': Cannot allocate memory\n");
  }
  // a configuration that cannot be read is no failure here: the defaults stand
  write_file(work / "ok.md", "# done\n");
  fs::create_directories(root / "home/.config/tevo-tools");
  // This is the default configuration location, used when no --config is given.
  fs::create_symlink("/proc/self/pagemap", root / "home/.config/tevo-tools/config.toml");  // passes as a regular file
  // One run uses --config /dev/zero and one uses no option; both must fall back to the defaults
  // and pass ok.md with exit 0.
  for (const std::vector<std::string>& config : {std::vector<std::string>{"--config", "/dev/zero"}, {}}) {
    auto args = config;
    args.insert(args.end(), {"artifact", "ok.md"});
    auto r = run_program_in_low_memory("tevo-lint", args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, fmt_summary("ok.md", 0, 0, 0, true) + "\n");
  }
}

TEST_F(LintE2E, DatabaseTables) {
  // A fresh state directory gets a new database with every working table empty, so each check
  // reads 0 rows.
  auto fresh = lint({"db"});
  EXPECT_EQ(fresh.exit_code, 0) << fresh.err;
  EXPECT_EQ(fresh.out, std::string("DB health check: all OK ") + kEm + " " + db_path.string() +
                           "\n  [OK] table_counters: 0 rows\n  [OK] table_artifact_registry: 0 rows\n"
                           "  [OK] table_execution_log: 0 rows\n  [OK] table_slot_fill_log: 0 rows\n");
  // Two counter rows and a dropped slot_fill_log turn the check into a failure with exit 10.
  exec_sql(
      "INSERT INTO counters (id, agent_id, date, seq) VALUES ('a', 'a', 'd', 1), "
      "('b', 'b', 'd', 1); DROP TABLE slot_fill_log;");
  auto r = lint({"db", "--json"});
  EXPECT_EQ(r.exit_code, 10);
  auto j = outcome(r);
  EXPECT_EQ(j["status"], "failed");
  EXPECT_EQ(j["summary"], "DB health check: some tables missing");
  EXPECT_EQ(j["checks"][0]["detail"], "2 rows");
  // The checks array follows table order, so index 3 is slot_fill_log, whose detail is "missing".
  EXPECT_EQ(j["checks"][3], (json{{"detail", "missing"}, {"name", "table_slot_fill_log"}, {"ok", false}}));
  EXPECT_EQ(j["data"]["tables"]["slot_fill_log"], (json{{"exists", false}, {"row_count", 0}}));
  // The tables object is keyed in sorted order, not in check order.
  EXPECT_EQ(j["data"]["tables"].begin().key(), "artifact_registry");

  // A regular file standing where the database's directory should be makes the open fail; only the
  // outermost error message is printed.
  write_file(root / "blocker", "");
  env["TEVO_DB_PATH"] = (root / "blocker/state.db").string();
  auto no_db = lint({"db"});
  EXPECT_EQ(no_db.exit_code, 10);
  EXPECT_EQ(no_db.out, "Cannot open DB at '" + (root / "blocker/state.db").string() +
                           "': creating database directory " + (root / "blocker").string() + "\n");
}

// A table that an older schema lacks is "missing" with 0 rows; a table that is there
// but cannot be read (its root page and its indexes' overwritten) fails its check
// with the database's message and no row count.
TEST_F(LintE2E, DamagedDatabase) {
  // counters is never damaged or dropped, so both cases share this head with its 500 rows.
  const std::string head = "DB health check: some tables missing\n  [OK] table_counters: 500 rows\n";
  const json unread = {{"exists", true}, {"row_count", nullptr}};
  struct Case {
    const char* name;
    std::vector<std::string> damaged;
    const char* drop;
    std::string out;
    json registry, slot_fill_log;  // their members of `tables`
  } cases[] = {
      {"registry and slot fill log damaged",
       {"artifact_registry", "slot_fill_log"},
       "",
       head + "  [FAIL] table_artifact_registry: database disk image is malformed\n"
              "  [OK] table_execution_log: 500 rows\n"
              "  [FAIL] table_slot_fill_log: database disk image is malformed\n",
       unread,
       unread},
      {"no slot fill log in an older schema",
       {},
       "DROP TABLE slot_fill_log",
       head + "  [OK] table_artifact_registry: 500 rows\n  [OK] table_execution_log: 500 rows\n"
              "  [FAIL] table_slot_fill_log: missing\n",
       {{"exists", true}, {"row_count", 500}},
       {{"exists", false}, {"row_count", 0}}},
  };
  for (const auto& c : cases) {
    // Removing the database and its WAL and shared-memory files gives each case a new database.
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db_path.string() + suffix);
    exec_sql(kRowsInEveryTable);
    exec_sql(c.drop);
    // Only the listed tables become unreadable; the others still count 500 rows.
    if (!c.damaged.empty()) damage_tables(c.damaged);
    auto r = lint({"db"});
    EXPECT_EQ(r.exit_code, 10) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    auto j = outcome(lint({"db", "--json"}));
    EXPECT_EQ(j["status"], "failed") << c.name;
    EXPECT_EQ(j["data"]["tables"]["artifact_registry"], c.registry) << c.name;
    EXPECT_EQ(j["data"]["tables"]["slot_fill_log"], c.slot_fill_log) << c.name;
    EXPECT_EQ(j["data"]["tables"]["execution_log"], (json{{"exists", true}, {"row_count", 500}})) << c.name;
  }
}

TEST_F(LintE2E, DatabaseHeldByAWriterOrNotADatabase) {
  // This first run creates the database that the writer then locks.
  ASSERT_EQ(lint({"db"}).exit_code, 0);  // creates it
  {
    // An uncommitted insert holding the write lock does not stop the check: it passes and still
    // sees 0 counter rows.
    auto writer = hold_write_lock("INSERT INTO counters (id, agent_id, date) VALUES ('a', 'a', 'd')");
    ASSERT_TRUE(writer.held());
    auto held = lint({"db"});
    EXPECT_EQ(held.exit_code, 0) << held.out << held.err;
    EXPECT_NE(held.out.find("  [OK] table_counters: 0 rows\n"), std::string::npos) << held.out;
  }

  write_file(root / "garbage.db", std::string(4096, 'g'));
  env["TEVO_DB_PATH"] = (root / "garbage.db").string();
  auto r = lint({"db"});
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_EQ(r.out, "Cannot open DB at '" + (root / "garbage.db").string() + "': setting database pragmas\n");
  EXPECT_EQ(tevo_testing::read_file(root / "garbage.db"), std::string(4096, 'g'));
}

}  // namespace
}  // namespace tevo_lint

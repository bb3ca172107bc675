// The fixture every program test stands on: a scratch root with a clean environment
// (HOME and the XDG folders inside it), a work folder to run in, the state folder,
// running a built program, its JSON outcome, the JSONL lines, SQL on the database and its rows.
#pragma once

#include "testing/testing.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace tevo_testing {

class ProgramTest : public ::testing::Test {
 protected:
  TempDir root;
  Env env = clean_env(root.path());
  Path work = root / "work";
  Path state = root / "home/.local/state/tevo-tools";

  ProgramTest();

  // Runs the built `program` with `args` in the work folder (or `cwd`).
  RunResult run_program(const std::string& program, const std::vector<std::string>& args, const std::string& input = "",
                        const Path& cwd = {}) const;

  // run_program with the program's address space limited to kLowMemoryBytes.
  RunResult run_program_in_low_memory(const std::string& program, const std::vector<std::string>& args,
                                      const std::string& input = "", const Path& cwd = {}) const;

  // The outcome of a --json run (a test failure when it is not JSON).
  static nlohmann::json outcome(const RunResult& r);

  // The execution log's lines as text, and parsed.
  std::vector<std::string> jsonl_lines() const;
  std::vector<nlohmann::json> jsonl() const;

  // True when the state database exists.
  bool db_exists() const;

  // Runs `text` (one or more statements) on the state database, creating and migrating
  // it first; a failure is the test's.
  void sql(const std::string& text) const;

  // The rows of a query as `cols` tab-joined columns (NULL as "NULL"), read through
  // SQLite's plain open (no migrations; a statement may write); none while there is no database.
  std::vector<std::string> rows(const std::string& sql, int cols) const;

  // SQL that puts 500 rows into each of the four working tables, enough for every
  // table and index to span several pages (artifacts "a1".."a500", type "wo", created).
  static constexpr const char* kRowsInEveryTable =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
      "INSERT INTO counters (id, agent_id, date, seq) SELECT 'c' || i, 'cc', '260101', i FROM n;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
      "INSERT INTO artifact_registry (id, type, title) SELECT 'a' || i, 'wo', 'title ' || i FROM n;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
      "INSERT INTO execution_log (tool, command, session_id, timestamp) "
      "SELECT 'dalm-save', 'save', 's' || i, '2026-03-02 08:00:00' FROM n;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
      "INSERT INTO slot_fill_log (artifact_id, slot_name) SELECT 'a' || i, 'slot' || i FROM n;";

  // Overwrites the first bytes of the root pages of `tables` and of their indexes in
  // the state database (no connection open, so its write-ahead log is folded in), as
  // a damaged file has them: the schema still names the tables, reading them fails.
  void damage_tables(const std::vector<std::string>& tables) const;

  // Today's operational date as "YYYY-MM-DD" and as "YYMMDD".
  static std::string today();
  static std::string today_yymmdd();
};

}  // namespace tevo_testing

// The fixture every program test stands on: a scratch root with a clean environment
// (HOME and the XDG folders inside it), a work folder to run in, the state folder,
// running a built program, its JSON outcome, the JSONL lines, database rows, SQL run
// on the database and a writer holding it.
#pragma once

#include "testing/testing.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

struct sqlite3;

namespace tevo_testing {

// A second connection holding the state database's write lock: an IMMEDIATE
// transaction with its statements run, rolled back when the object ends.
class HeldWriteLock {
 public:
  explicit HeldWriteLock(sqlite3* db) : db_(db) {}
  HeldWriteLock(HeldWriteLock&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  HeldWriteLock& operator=(HeldWriteLock&&) = delete;
  ~HeldWriteLock();
  // False when the transaction could not be begun (the test has failed then).
  bool held() const { return db_ != nullptr; }

 private:
  sqlite3* db_ = nullptr;
};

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

  // run_program with the allocation `fail` names failing (run_with_failing_allocation).
  RunResult run_program_with_failing_allocation(const FailingAllocation& fail, const std::string& program,
                                                const std::vector<std::string>& args, const std::string& input = "",
                                                const Path& cwd = {}) const;

  // The outcome of a --json run (a test failure when it is not JSON).
  static nlohmann::json outcome(const RunResult& r);

  // The execution log's lines as text, and parsed.
  std::vector<std::string> jsonl_lines() const;
  std::vector<nlohmann::json> jsonl() const;

  // True when the state database exists.
  bool db_exists() const;

  // The rows of a query as `cols` tab-joined columns (NULL as "NULL"), read through
  // SQLite's plain open (no migrations; a statement may write); none while there is no database.
  std::vector<std::string> rows(const std::string& sql, int cols) const;

  // Runs SQL on the state database, created and migrated first when missing, as the
  // programs open it (a test failure when it does not run).
  void exec_sql(const std::string& sql) const;

  // Begins an IMMEDIATE transaction on the state database and runs `sql` in it, as
  // another writer in the middle of its work; the lock goes when the result ends.
  HeldWriteLock hold_write_lock(const std::string& sql) const;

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

/*
 * Implements the program test fixture: each test gets a scratch root whose work folder is made at
 * construction, and built programs run through the process helpers with the fixture's clean
 * environment. What they leave in the state folder is inspected two ways: rows opens the database
 * with SQLite directly, while exec_sql goes through TevoDb::open as the programs do.
 * hold_write_lock opens a second connection and hands it to a HeldWriteLock, which owns it until
 * it rolls back and closes. rows, exec_sql, damage_tables and hold_write_lock record gtest
 * failures instead of returning errors.
 */
#include "testing/program_fixture.h"

#include "tevo_core/clock.h"
#include "tevo_db/db.h"

#include <sqlite3.h>

#include <filesystem>
#include <fstream>

namespace tevo_testing {

// Made here so that the default folder of run_program exists before any program starts in it.
ProgramTest::ProgramTest() { std::filesystem::create_directories(work); }

RunResult ProgramTest::run_program(const std::string& program, const std::vector<std::string>& args,
                                   const std::string& input, const Path& cwd) const {
  // An empty cwd falls back to the work folder.
  return run(bin_path(program), args, env, input, cwd.empty() ? work : cwd);
}

RunResult ProgramTest::run_program_in_low_memory(const std::string& program, const std::vector<std::string>& args,
                                                 const std::string& input, const Path& cwd) const {
  return run_with_memory_limit(kLowMemoryBytes, bin_path(program), args, env, input, cwd.empty() ? work : cwd);
}

RunResult ProgramTest::run_program_with_failing_allocation(const FailingAllocation& fail, const std::string& program,
                                                           const std::vector<std::string>& args,
                                                           const std::string& input, const Path& cwd) const {
  return run_with_failing_allocation(fail, bin_path(program), args, env, input, cwd.empty() ? work : cwd);
}

nlohmann::json ProgramTest::outcome(const RunResult& r) {
  // Parsing without exceptions gives a discarded value on bad text; the expectation prints both
  // streams and the discarded value is still returned.
  auto j = nlohmann::json::parse(r.out, nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << r.out << r.err;
  return j;
}

std::vector<std::string> ProgramTest::jsonl_lines() const {
  std::vector<std::string> lines;
  std::string text = read_file(state / "logs/execution.jsonl");
  // Only newline-ended lines are taken: text "x\ny" gives just "x"; an empty line between two
  // newlines is kept as an empty string. A missing log reads as empty and gives no lines.
  for (std::size_t pos = 0, nl; (nl = text.find('\n', pos)) != std::string::npos; pos = nl + 1)
    lines.push_back(text.substr(pos, nl - pos));
  return lines;
}

std::vector<nlohmann::json> ProgramTest::jsonl() const {
  std::vector<nlohmann::json> out;
  // parse throws on a line that is not JSON.
  for (const auto& line : jsonl_lines()) out.push_back(nlohmann::json::parse(line));
  return out;
}

void ProgramTest::damage_tables(const std::vector<std::string>& tables) const {
  const Path db = state / "state.db";
  // A non-empty write-ahead log could hold newer copies of the pages and hide the damage written
  // to the main file, so the test stops here instead.
  ASSERT_FALSE(std::filesystem::exists(db.string() + "-wal") && std::filesystem::file_size(db.string() + "-wal") > 0);
  const auto page_size = std::stoll(rows("PRAGMA page_size", 1).at(0));
  std::vector<long long> roots;
  for (const auto& t : tables) {
    // Matching tbl_name picks up the table's own row and its indexes' rows; views and triggers
    // have rootpage 0 and are left out.
    const auto pages = rows("SELECT rootpage FROM sqlite_master WHERE tbl_name = '" + t + "' AND rootpage > 0", 1);
    ASSERT_FALSE(pages.empty()) << t;
    for (const auto& p : pages) roots.push_back(std::stoll(p));
  }
  std::fstream f(db, std::ios::in | std::ios::out | std::ios::binary);
  for (long long root : roots) {
    // Pages are numbered from 1: root page 5 with 4096-byte pages starts at byte 16384.
    f.seekp((root - 1) * page_size);
    f.write(std::string(64, '\xAA').data(), 64);
  }
  ASSERT_TRUE(f.flush()) << db;
}

bool ProgramTest::db_exists() const { return std::filesystem::exists(state / "state.db"); }

std::vector<std::string> ProgramTest::rows(const std::string& sql, int cols) const {
  std::vector<std::string> out;
  if (!db_exists()) return out;  // no database yet: no rows
  sqlite3* db = nullptr;
  // Without SQLITE_OPEN_CREATE no database is made here; a failed open still leaves a handle to
  // close.
  if (sqlite3_open_v2((state / "state.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << (state / "state.db");
    sqlite3_close(db);
    return out;
  }
  sqlite3_stmt* stmt = nullptr;
  // Only the first statement of sql is prepared and run.
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
  } else {
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::string row;
      for (int c = 0; c < cols; ++c) {
        if (c) row += '\t';
        // Text and integers are kept; every other storage class, REAL and BLOB as well as NULL,
        // comes out as "NULL".
        const int t = sqlite3_column_type(stmt, c);
        if (t == SQLITE_TEXT) {
          // The byte count keeps text with zero bytes in it whole.
          row += std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, c)),
                             static_cast<std::size_t>(sqlite3_column_bytes(stmt, c)));
        } else if (t == SQLITE_INTEGER) {
          row += std::to_string(sqlite3_column_int64(stmt, c));
        } else {
          row += "NULL";
        }
      }
      out.push_back(row);
    }
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return out;
}

void ProgramTest::exec_sql(const std::string& sql) const {
  auto db = tevo_db::TevoDb::open(state / "state.db");
  ASSERT_TRUE(db) << db.error().chain();
  auto r = db->exec(sql);
  ASSERT_TRUE(r) << r.error().chain() << "\n" << sql;
}

HeldWriteLock::~HeldWriteLock() {
  // A lock that was moved from, or never begun, owns no connection.
  if (!db_) return;
  sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db_);
}

HeldWriteLock ProgramTest::hold_write_lock(const std::string& sql) const {
  sqlite3* db = nullptr;
  // Unlike rows, this open creates the file when it is missing.
  if (sqlite3_open((state / "state.db").c_str(), &db) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << (state / "state.db") << ": " << sqlite3_errmsg(db);
    sqlite3_close(db);
    return HeldWriteLock(nullptr);
  }
  char* err = nullptr;
  // BEGIN IMMEDIATE takes the write lock before sql runs; with no busy timeout set, a database
  // already locked fails here at once.
  if (sqlite3_exec(db, ("BEGIN IMMEDIATE; " + sql).c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
    return HeldWriteLock(nullptr);
  }
  return HeldWriteLock(db);
}

std::string ProgramTest::today() { return tevo_core::format_ymd(tevo_core::operational_date()); }
std::string ProgramTest::today_yymmdd() { return tevo_core::format_yymmdd(tevo_core::operational_date()); }

}  // namespace tevo_testing

// The shared SQLite database: connection, migrations and statements. The row
// operations live beside it, one header per table (counters.h, artifacts.h,
// execution_log.h, slot_fill_log.h, quality.h), with tables.h for the working tables
// as a whole and numbered.h for drawing the numbers of numbered documents.
#pragma once

#include "tevo_core/error.h"
#include "tevo_core/paths.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace tevo_db {

using tevo_core::Error;
using tevo_core::Path;
using tevo_core::Result;

// True when the error's cause is Cause::Busy: another connection held the database's
// lock past the busy time-out (also while opening it). Every error made from the
// connection's failures carries that cause.
bool is_busy(const Error& e);

// One prepared statement with positional parameters ?1, ?2, ...
class Statement {
 public:
  Statement(Statement&&) noexcept;
  Statement& operator=(Statement&&) noexcept;
  ~Statement();

  Result<void> bind_text(int index, std::string_view value);
  Result<void> bind_int64(int index, std::int64_t value);
  Result<void> bind_opt_text(int index, const std::optional<std::string>& value);

  // Steps once: true when a row is ready, false when the statement is done.
  Result<bool> step();
  // Steps once and requires a row; no row is the error "query returned no rows" with
  // cause NoRow.
  Result<void> query_one();

  // Strict typed column reads: TEXT only (or NULL for the optional forms), INTEGER only.
  // Every failure of the connection, a step or a bind included, that ran out of memory
  // (SQLite's SQLITE_NOMEM, a text SQLite could not give, a copy too large) is "Cannot
  // allocate memory" with cause OutOfMemory (tevo_core::is_out_of_memory).
  Result<std::string> column_text(int col) const;
  Result<std::optional<std::string>> column_opt_text(int col) const;
  Result<std::int64_t> column_int64(int col) const;
  Result<std::optional<std::int64_t>> column_opt_int64(int col) const;

 private:
  friend class TevoDb;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Result<void> bind_null(int index);  // an absent optional text
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// An open, configured and migrated connection; closed when destroyed.
class TevoDb {
 public:
  TevoDb(TevoDb&&) noexcept;
  TevoDb& operator=(TevoDb&&) noexcept;
  ~TevoDb();

  // Creates the directories, opens the file, sets the busy time-out and pragmas,
  // applies pending migrations and the user version.
  static Result<TevoDb> open(const Path& path);

  // Applies the pending built-in migrations; returns their names. Only open calls it;
  // kept public, with applied_versions, as the database's named migration steps.
  Result<std::vector<std::string>> migrate();
  // The versions recorded in schema_migrations.
  Result<std::set<std::string>> applied_versions();

  // Prepares a statement of the caller's own (fails with the database's message).
  Result<Statement> prepare(std::string_view sql);
  // Runs a batch of statements without parameters.
  Result<void> exec(std::string_view sql);

  // The rowid of the last row this connection inserted (0 before any).
  std::int64_t last_insert_rowid() const;

 private:
  explicit TevoDb(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
  bool migration_busy_ = false;  // the last migration failed on another connection's lock
};

}  // namespace tevo_db

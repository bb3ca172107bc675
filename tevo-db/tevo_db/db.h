// The shared SQLite database: connection, migrations, row operations and statements.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tevo_core/error.h"
#include "tevo_core/paths.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tevo_db {

using tevo_core::Error;
using tevo_core::Path;
using tevo_core::Result;

// The cause text of a query that found no row; tell it apart with is_no_row.
inline constexpr const char* kNoRow = "query returned no rows";

// True when the error's innermost cause is "no row".
bool is_no_row(const Error& e);

// One prepared statement with positional parameters ?1, ?2, ...
class Statement {
 public:
  Statement(Statement&&) noexcept;
  Statement& operator=(Statement&&) noexcept;
  ~Statement();

  Result<void> bind_text(int index, std::string_view value);
  Result<void> bind_int64(int index, std::int64_t value);
  Result<void> bind_null(int index);
  Result<void> bind_opt_text(int index, const std::optional<std::string>& value);

  // Steps once: true when a row is ready, false when the statement is done.
  Result<bool> step();
  // Steps once and requires a row; no row is the distinguishable kNoRow error.
  Result<void> query_one();

  // Strict typed column reads: TEXT only (or NULL for the optional forms), INTEGER only.
  Result<std::string> column_text(int col) const;
  Result<std::optional<std::string>> column_opt_text(int col) const;
  Result<std::int64_t> column_int64(int col) const;
  Result<std::optional<std::int64_t>> column_opt_int64(int col) const;

  // Makes the statement ready to run again (bindings kept).
  void reset();

 private:
  friend class TevoDb;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// The values of one execution_log row.
struct ExecutionRecord {
  std::string tool;
  std::string command;
  std::int32_t exit_code = 0;
  std::uint64_t duration_ms = 0;
  std::optional<std::string> tool_version;
  std::optional<std::string> output_path;
  bool dry_run = false;
  std::string session_id;
};

// The values of one artifact_registry row, in column order.
struct ArtifactRecord {
  std::string id;
  std::string type;
  std::string status;
  std::optional<std::string> title;
  Path file_path;
  std::optional<std::string> schema_version;
  std::optional<std::string> tool_version;
  std::int64_t slots_total = 0;
  std::int64_t slots_filled = 0;
  std::optional<std::string> agent_id;
  std::optional<std::string> session_id;
  std::optional<std::string> parent_id;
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

  // Applies the pending built-in migrations; returns their names.
  Result<std::vector<std::string>> migrate();
  // The versions recorded in schema_migrations.
  Result<std::set<std::string>> applied_versions();

  // Prepares a statement of the caller's own (fails with the database's message).
  Result<Statement> prepare(std::string_view sql);
  // Runs a batch of statements without parameters.
  Result<void> exec(std::string_view sql);

  Result<void> log_execution(const ExecutionRecord& r);
  Result<std::uint32_t> next_counter(std::string_view agent_id, std::string_view date);
  Result<void> upsert_artifact(const ArtifactRecord& r);
  Result<void> register_artifact(std::string_view agent_id, std::string_view id,
                                 std::string_view type, const Path& file_path);
  Result<std::int64_t> insert_quality_snapshot(std::string_view commit_hash,
                                               std::string_view metrics_json);
  Result<void> log_slot_fill(std::string_view artifact_id, std::string_view slot_name,
                             std::string_view filled_by, std::int64_t content_length);

  sqlite3* handle() const { return db_; }

 private:
  explicit TevoDb(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
  bool migration_busy_ = false;  // the last migration failed on another connection's lock
};

// The value next_counter hands out after a counter at `seq`, without touching the
// database: seq + 1, or at the maximum (4294967295) the error next_counter gives
// there, "UPSERT counter with RETURNING" over "counter value 4294967296 out of range".
Result<std::uint32_t> counter_successor(std::uint32_t seq);

// Reads a counter's seq through SQLite's plain open (no directories, pragmas or
// migrations); every failure gives 0.
std::uint32_t peek_counter(const Path& db_path, std::string_view agent_id, std::string_view date);

}  // namespace tevo_db

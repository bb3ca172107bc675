#include "tevo_db/db.h"

#include <sqlite3.h>

#include <chrono>
#include <limits>
#include <thread>

#include "tevo_core/files.h"
#include "tevo_core/text.h"
#include "tevo_db/migrations.h"

namespace tevo_db {

using tevo_core::display;
using tevo_core::fail;

namespace {

std::unexpected<Error> db_fail(sqlite3* db, std::string context) {
  Error e(db ? sqlite3_errmsg(db) : "out of memory");
  e.context(std::move(context));
  return std::unexpected(std::move(e));
}

Result<void> exec_batch(sqlite3* db, const char* sql, std::string context) {
  char* msg = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
    Error e(msg ? msg : sqlite3_errmsg(db));
    sqlite3_free(msg);
    e.context(std::move(context));
    return std::unexpected(std::move(e));
  }
  return {};
}

// Runs `step` again while it fails because another connection holds a lock that the
// busy handler cannot wait for (switching a new file to WAL, a stale read snapshot
// in a first migration), for at most the busy time-out.
template <class Step, class Busy>
auto retry_while_busy(Step step, Busy busy) -> decltype(step()) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  auto pause = std::chrono::milliseconds(2);
  for (;;) {
    auto r = step();
    if (r || !busy() || std::chrono::steady_clock::now() >= deadline) return r;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

}  // namespace

bool is_no_row(const Error& e) { return !e.msgs.empty() && e.msgs.front() == kNoRow; }

// ---- Statement ----

Statement::Statement(Statement&& o) noexcept : db_(o.db_), stmt_(o.stmt_) { o.stmt_ = nullptr; }

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    if (stmt_) sqlite3_finalize(stmt_);
    db_ = o.db_;
    stmt_ = o.stmt_;
    o.stmt_ = nullptr;
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

Result<void> Statement::bind_text(int index, std::string_view value) {
  if (sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT) != SQLITE_OK)
    return db_fail(db_, "binding parameter " + std::to_string(index));
  return {};
}

Result<void> Statement::bind_int64(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK)
    return db_fail(db_, "binding parameter " + std::to_string(index));
  return {};
}

Result<void> Statement::bind_null(int index) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) return db_fail(db_, "binding parameter " + std::to_string(index));
  return {};
}

Result<void> Statement::bind_opt_text(int index, const std::optional<std::string>& value) {
  return value ? bind_text(index, *value) : bind_null(index);
}

Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(Error(sqlite3_errmsg(db_)));
}

Result<void> Statement::query_one() {
  auto r = step();
  if (!r) return std::unexpected(std::move(r.error()));
  if (!*r) return fail(kNoRow);
  return {};
}

namespace {

const char* type_name(int t) {
  switch (t) {
    case SQLITE_INTEGER: return "INTEGER";
    case SQLITE_FLOAT: return "REAL";
    case SQLITE_TEXT: return "TEXT";
    case SQLITE_BLOB: return "BLOB";
    default: return "NULL";
  }
}

std::unexpected<Error> column_fail(int col, const char* want, int got) {
  return fail("column " + std::to_string(col) + ": expected " + want + ", found " + type_name(got));
}

}  // namespace

Result<std::string> Statement::column_text(int col) const {
  const int t = sqlite3_column_type(stmt_, col);
  if (t != SQLITE_TEXT) return column_fail(col, "TEXT", t);
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
}

Result<std::optional<std::string>> Statement::column_opt_text(int col) const {
  if (sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::optional<std::string>();
  auto r = column_text(col);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::optional<std::string>(std::move(*r));
}

Result<std::int64_t> Statement::column_int64(int col) const {
  const int t = sqlite3_column_type(stmt_, col);
  if (t != SQLITE_INTEGER) return column_fail(col, "INTEGER", t);
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, col));
}

Result<std::optional<std::int64_t>> Statement::column_opt_int64(int col) const {
  if (sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::optional<std::int64_t>();
  auto r = column_int64(col);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::optional<std::int64_t>(*r);
}

void Statement::reset() { sqlite3_reset(stmt_); }

// ---- TevoDb ----

TevoDb::TevoDb(TevoDb&& o) noexcept : db_(o.db_) { o.db_ = nullptr; }

TevoDb& TevoDb::operator=(TevoDb&& o) noexcept {
  if (this != &o) {
    if (db_) sqlite3_close_v2(db_);
    db_ = o.db_;
    o.db_ = nullptr;
  }
  return *this;
}

TevoDb::~TevoDb() {
  if (db_) sqlite3_close_v2(db_);
}

Result<TevoDb> TevoDb::open(const Path& path) {
  if (tevo_core::has_parent_dir(path)) {
    const Path dir = path.parent_path();
    if (auto r = tevo_core::create_dir_all(dir); !r)
      return std::unexpected(std::move(r.error()).context("creating database directory " + display(dir)));
  }
  if (tevo_core::has_nul(path))
    return std::unexpected(Error(tevo_core::kNulInPath).context("opening database " + display(path)));
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
  TevoDb db(raw);  // closes the handle on every failure below
  if (rc != SQLITE_OK) return db_fail(raw, "opening database " + display(path));
  if (sqlite3_busy_timeout(raw, 5000) != SQLITE_OK) return db_fail(raw, "setting busy timeout");
  auto pragmas = retry_while_busy([&] {
    return exec_batch(raw,
                      "PRAGMA journal_mode = WAL;"
                      "PRAGMA foreign_keys = ON;"
                      "PRAGMA synchronous = NORMAL;"
                      "PRAGMA temp_store = MEMORY;"
                      "PRAGMA trusted_schema = OFF;",
                      "setting database pragmas");
  }, [&] { return (sqlite3_errcode(raw) & 0xFF) == SQLITE_BUSY; });
  if (!pragmas) return std::unexpected(std::move(pragmas.error()));
  if (auto r = retry_while_busy([&] { return db.migrate(); }, [&] { return db.migration_busy_; }); !r)
    return std::unexpected(std::move(r.error()));
  // stamping the version is a write: skipped when the file already carries it
  bool stamped = false;
  if (auto v = db.prepare("PRAGMA user_version"); v && v->query_one()) {
    auto n = v->column_int64(0);
    stamped = n && *n == 1;
  }
  if (!stamped) {
    if (auto r = exec_batch(raw, "PRAGMA user_version = 1;", "setting user_version"); !r)
      return std::unexpected(std::move(r.error()));
  }
  return db;
}

Result<std::set<std::string>> TevoDb::applied_versions() {
  auto stmt = prepare("SELECT version FROM schema_migrations");
  if (!stmt) return std::unexpected(std::move(stmt.error()).context("preparing schema_migrations query"));
  std::set<std::string> out;
  bool first = true;
  for (;;) {
    auto row = stmt->step();
    if (!row) {
      return std::unexpected(std::move(row.error())
                                 .context(first ? "querying schema_migrations" : "collecting applied migration versions"));
    }
    first = false;
    if (!*row) break;
    auto v = stmt->column_text(0);
    if (!v) return std::unexpected(std::move(v.error()).context("collecting applied migration versions"));
    out.insert(std::move(*v));
  }
  return out;
}

Result<std::vector<std::string>> TevoDb::migrate() {
  if (auto r = exec_batch(db_, kCreateSchemaMigrations, "ensuring schema_migrations table"); !r)
    return std::unexpected(std::move(r.error()));
  auto applied = applied_versions();
  if (!applied) return std::unexpected(std::move(applied.error()));
  std::vector<const Migration*> pending;
  for (const auto& m : builtin_migrations())
    if (!applied->contains(m.version)) pending.push_back(&m);
  std::vector<std::string> names;
  if (pending.empty()) return names;
  migration_busy_ = false;

  if (auto r = exec_batch(db_, "BEGIN DEFERRED", "starting schema migration transaction"); !r)
    return std::unexpected(std::move(r.error()));
  auto rollback = [&](Error e) -> Result<std::vector<std::string>> {
    migration_busy_ = (sqlite3_errcode(db_) & 0xFF) == SQLITE_BUSY;
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return std::unexpected(std::move(e));
  };
  for (const Migration* m : pending) {
    if (auto r = exec_batch(db_, m->sql, std::string("applying migration ") + m->name + " (" + m->version + ")"); !r)
      return rollback(std::move(r.error()));
    const std::string ctx = std::string("recording migration ") + m->name;
    auto stmt = prepare("INSERT OR IGNORE INTO schema_migrations (version, description) VALUES (?1, ?2)");
    if (!stmt) return rollback(std::move(stmt.error()).context(ctx));
    if (auto b = stmt->bind_text(1, m->version); !b) return rollback(std::move(b.error()).context(ctx));
    if (auto b = stmt->bind_text(2, m->description); !b) return rollback(std::move(b.error()).context(ctx));
    if (auto s = stmt->step(); !s) return rollback(std::move(s.error()).context(ctx));
    names.emplace_back(m->name);
  }
  if (auto r = exec_batch(db_, "COMMIT", "committing schema migrations"); !r) return rollback(std::move(r.error()));
  return names;
}

Result<Statement> TevoDb::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return std::unexpected(Error(sqlite3_errmsg(db_)));
  }
  return Statement(db_, stmt);
}

Result<void> TevoDb::exec(std::string_view sql) {
  const std::string text(sql);
  char* msg = nullptr;
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
    Error e(msg ? msg : sqlite3_errmsg(db_));
    sqlite3_free(msg);
    return std::unexpected(std::move(e));
  }
  return {};
}

namespace {

// Runs a prepared single statement to completion under one context.
template <class Bind>
Result<void> run_statement(TevoDb& db, std::string_view sql, const std::string& context, Bind bind) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()).context(context));
  if (auto b = bind(*stmt); !b) return std::unexpected(std::move(b.error()).context(context));
  if (auto s = stmt->step(); !s) return std::unexpected(std::move(s.error()).context(context));
  return {};
}

// Chains binds, stopping at the first failure.
Result<void> all(std::initializer_list<Result<void>> results) {
  for (const auto& r : results)
    if (!r) return r;
  return {};
}

}  // namespace

Result<void> TevoDb::log_execution(const ExecutionRecord& r) {
  return run_statement(
      *this,
      "INSERT INTO execution_log (tool, command, args, exit_code, duration_ms, tool_version, output_path, dry_run, "
      "session_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
      "inserting execution log entry", [&](Statement& s) {
        return all({s.bind_text(1, r.tool), s.bind_text(2, r.command), s.bind_text(3, "[]"),
                    s.bind_int64(4, r.exit_code), s.bind_int64(5, static_cast<std::int64_t>(r.duration_ms)),
                    s.bind_opt_text(6, r.tool_version), s.bind_opt_text(7, r.output_path),
                    s.bind_int64(8, r.dry_run ? 1 : 0), s.bind_text(9, r.session_id)});
      });
}

namespace {

constexpr const char* kCounterUpsert = "UPSERT counter with RETURNING";

Error counter_out_of_range(std::int64_t v) {
  return Error("counter value " + std::to_string(v) + " out of range").context(kCounterUpsert);
}

}  // namespace

Result<std::uint32_t> counter_successor(std::uint32_t seq) {
  if (seq == std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(counter_out_of_range(std::int64_t{seq} + 1));
  return seq + 1;
}

Result<std::uint32_t> TevoDb::next_counter(std::string_view agent_id, std::string_view date) {
  const std::string key = std::string(agent_id) + "_" + std::string(date);
  if (auto r = exec_batch(db_, "BEGIN IMMEDIATE", "beginning IMMEDIATE counter transaction"); !r)
    return std::unexpected(std::move(r.error()));
  auto rollback = [&](Error e) -> Result<std::uint32_t> {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return std::unexpected(std::move(e));
  };
  const std::string ctx = kCounterUpsert;
  std::uint32_t value = 0;
  {
    // the statement is finished before COMMIT, or the commit finds it still running
    auto stmt = prepare(
        "INSERT INTO counters (id, agent_id, date, seq, updated_at) VALUES (?1, ?2, ?3, 1, datetime('now')) "
        "ON CONFLICT(id) DO UPDATE SET seq = seq + 1, updated_at = datetime('now') RETURNING seq");
    if (!stmt) return rollback(std::move(stmt.error()).context(ctx));
    if (auto b = all({stmt->bind_text(1, key), stmt->bind_text(2, agent_id), stmt->bind_text(3, date)}); !b)
      return rollback(std::move(b.error()).context(ctx));
    if (auto q = stmt->query_one(); !q) return rollback(std::move(q.error()).context(ctx));
    auto v = stmt->column_int64(0);
    if (!v) return rollback(std::move(v.error()).context(ctx));
    if (*v < 0 || *v > std::numeric_limits<std::uint32_t>::max())
      return rollback(counter_out_of_range(*v));
    value = static_cast<std::uint32_t>(*v);
  }
  if (auto r = exec_batch(db_, "COMMIT", "committing counter transaction"); !r) return rollback(std::move(r.error()));
  return value;
}

Result<void> TevoDb::upsert_artifact(const ArtifactRecord& r) {
  return run_statement(
      *this,
      "INSERT INTO artifact_registry (id, type, status, title, file_path, schema_version, tool_version, "
      "slots_total, slots_filled, agent_id, session_id, parent_id) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12) "
      "ON CONFLICT(id) DO UPDATE SET type = excluded.type, status = excluded.status, title = excluded.title, "
      "file_path = excluded.file_path, schema_version = excluded.schema_version, "
      "tool_version = excluded.tool_version, slots_total = excluded.slots_total, "
      "slots_filled = excluded.slots_filled, agent_id = excluded.agent_id, session_id = excluded.session_id, "
      "parent_id = excluded.parent_id, updated_at = datetime('now')",
      "upserting artifact " + r.id, [&](Statement& s) {
        return all({s.bind_text(1, r.id), s.bind_text(2, r.type), s.bind_text(3, r.status),
                    s.bind_opt_text(4, r.title), s.bind_text(5, display(r.file_path)),
                    s.bind_opt_text(6, r.schema_version), s.bind_opt_text(7, r.tool_version),
                    s.bind_int64(8, r.slots_total), s.bind_int64(9, r.slots_filled),
                    s.bind_opt_text(10, r.agent_id), s.bind_opt_text(11, r.session_id),
                    s.bind_opt_text(12, r.parent_id)});
      });
}

Result<void> TevoDb::register_artifact(std::string_view agent_id, std::string_view id, std::string_view type,
                                       const Path& file_path) {
  ArtifactRecord r;
  r.id = id;
  r.type = type;
  r.status = "created";
  r.file_path = file_path;
  r.agent_id = std::string(agent_id);
  return upsert_artifact(r);
}

Result<std::int64_t> TevoDb::insert_quality_snapshot(std::string_view commit_hash, std::string_view metrics_json) {
  auto r = run_statement(*this, "INSERT INTO quality_snapshots (commit_hash, metrics_json) VALUES (?1, ?2)",
                         "inserting quality snapshot", [&](Statement& s) {
                           return all({s.bind_text(1, commit_hash), s.bind_text(2, metrics_json)});
                         });
  if (!r) return std::unexpected(std::move(r.error()));
  return static_cast<std::int64_t>(sqlite3_last_insert_rowid(db_));
}

Result<void> TevoDb::log_slot_fill(std::string_view artifact_id, std::string_view slot_name,
                                   std::string_view filled_by, std::int64_t content_length) {
  return run_statement(
      *this,
      "INSERT INTO slot_fill_log (artifact_id, slot_name, filled_by, fill_method, content_length) "
      "VALUES (?1, ?2, ?3, 'manual', ?4)",
      "logging slot fill for artifact '" + std::string(artifact_id) + "' slot '" + std::string(slot_name) + "'",
      [&](Statement& s) {
        return all({s.bind_text(1, artifact_id), s.bind_text(2, slot_name), s.bind_text(3, filled_by),
                    s.bind_int64(4, content_length)});
      });
}

std::uint32_t peek_counter(const Path& db_path, std::string_view agent_id, std::string_view date) {
  if (tevo_core::has_nul(db_path)) return 0;
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(db_path.c_str(), &db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
  std::uint32_t value = 0;
  if (rc == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    const std::string key = std::string(agent_id) + "_" + std::string(date);
    if (sqlite3_prepare_v2(db, "SELECT seq FROM counters WHERE id = ?1", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_bind_text(stmt, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_type(stmt, 0) == SQLITE_INTEGER) {
      const sqlite3_int64 v = sqlite3_column_int64(stmt, 0);
      if (v >= 0 && v <= std::numeric_limits<std::uint32_t>::max()) value = static_cast<std::uint32_t>(v);
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close_v2(db);
  return value;
}

}  // namespace tevo_db

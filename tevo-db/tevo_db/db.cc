#include "tevo_db/db.h"

#include "tevo_core/files.h"
#include "tevo_core/text.h"
#include "tevo_db/migrations.h"

#include <sqlite3.h>

#include <chrono>
#include <new>
#include <thread>

namespace tevo_db {

using tevo_core::display;
using tevo_core::fail;

namespace {

// The connection's last error as an Error: `msg` (its message by default), with
// cause Busy when another connection held the lock past the busy time-out. SQLite's
// running out of memory (SQLITE_NOMEM, or no connection at all) is the system's
// "Cannot allocate memory" with cause OutOfMemory, whatever text SQLite gave.
Error db_error(sqlite3* db, const char* msg = nullptr) {
  // The mask reduces any extended result code to its primary one before the comparisons below. A
  // null handle is taken as the out-of-memory case.
  const int code = db ? sqlite3_errcode(db) & 0xFF : SQLITE_NOMEM;
  if (code == SQLITE_NOMEM) return tevo_core::out_of_memory_error();
  // A message from sqlite3_exec takes the place of the connection's own text, but the cause still
  // comes from the connection's code.
  Error e(msg ? msg : sqlite3_errmsg(db));
  if (code == SQLITE_BUSY) e.cause = tevo_core::Cause::Busy;
  return e;
}

// Adds `context` over the connection's current error, so it must run right after the failing call,
// before another call replaces that error.
std::unexpected<Error> db_fail(sqlite3* db, std::string context) {
  Error e = db_error(db);
  e.context(std::move(context));
  return std::unexpected(std::move(e));
}

// sqlite3_exec allocates its message, so the message is copied into the Error and then released
// before returning.
Result<void> exec_batch(sqlite3* db, const char* sql, std::string context) {
  char* msg = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
    Error e = db_error(db, msg);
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
  // The 5-second deadline matches the 5000 ms busy time-out that open sets. Pauses double from 2
  // ms up to a cap of 50 ms: 2, 4, 8, 16, 32, 50, 50, and so on.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  auto pause = std::chrono::milliseconds(2);
  for (;;) {
    auto r = step();
    // The step always runs at least once. A success, a failure that is not busy, or a passed
    // deadline ends the loop with that step's own result, error included.
    if (r || !busy() || std::chrono::steady_clock::now() >= deadline) return r;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

}  // namespace

bool is_busy(const Error& e) { return e.cause == tevo_core::Cause::Busy; }

// ---- Statement ----

Statement::Statement(Statement&& o) noexcept : db_(o.db_), stmt_(o.stmt_) { o.stmt_ = nullptr; }

// The statement already held is finalized before taking the other one. The source is left empty so
// its destructor finalizes nothing.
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
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so `value` need not outlive the call. The
  // explicit length lets the text hold NUL bytes.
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
  // This error carries no context; callers add the name of their own step.
  return std::unexpected(db_error(db_));
}

Result<void> Statement::query_one() {
  auto r = step();
  if (!r) return std::unexpected(std::move(r.error()));
  // The NoRow cause lets callers tell an empty result from a failed query.
  if (!*r) return fail("query returned no rows", tevo_core::Cause::NoRow);
  return {};
}

namespace {

const char* type_name(int t) {
  switch (t) {
    case SQLITE_INTEGER:
      return "INTEGER";
    case SQLITE_FLOAT:
      return "REAL";
    case SQLITE_TEXT:
      return "TEXT";
    case SQLITE_BLOB:
      return "BLOB";
    // SQLITE_NULL lands here, the only type SQLite reports besides the four above.
    default:
      return "NULL";
  }
}

std::unexpected<Error> column_fail(int col, const char* want, int got) {
  return fail("column " + std::to_string(col) + ": expected " + want + ", found " + type_name(got));
}

}  // namespace

// A TEXT value whose pointer is NULL is SQLite's out-of-memory answer; a copy larger
// than memory allows is the same failure.
Result<std::string> Statement::column_text(int col) const {
  const int t = sqlite3_column_type(stmt_, col);
  // The type is checked before reading, so SQLite never converts an INTEGER, REAL or BLOB into
  // text here.
  if (t != SQLITE_TEXT) return column_fail(col, "TEXT", t);
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  if (!p) return tevo_core::out_of_memory();
  try {
    // The byte count is read after sqlite3_column_text, so it measures that same UTF-8 text,
    // embedded NUL bytes included.
    return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
  } catch (const std::bad_alloc&) {
    return tevo_core::out_of_memory();
  }
}

Result<std::optional<std::string>> Statement::column_opt_text(int col) const {
  // NULL is checked first. Any other type goes through the strict read, so an INTEGER still fails
  // here.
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

// ---- TevoDb ----

TevoDb::TevoDb(TevoDb&& o) noexcept : db_(o.db_) { o.db_ = nullptr; }

TevoDb& TevoDb::operator=(TevoDb&& o) noexcept {
  if (this != &o) {
    // The connection already held is closed before taking the other's. The source is emptied so
    // only one owner ever closes it.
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
  // A path with no parent part skips directory creation. Otherwise the whole missing chain is
  // created before opening.
  if (tevo_core::has_parent_dir(path)) {
    const Path dir = path.parent_path();
    if (auto r = tevo_core::create_dir_all(dir); !r)
      return std::unexpected(std::move(r.error()).context("creating database directory " + display(dir)));
  }
  // Checked before the open because c_str() would stop at the NUL and name a shorter file.
  if (tevo_core::has_nul(path))
    return std::unexpected(Error(tevo_core::kNulInPath).context("opening database " + display(path)));
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(
      path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  TevoDb db(raw);  // closes the handle on every failure below
  // raw is null only when SQLite could not allocate a handle, and db_error reports that case as
  // out of memory.
  if (rc != SQLITE_OK) return db_fail(raw, "opening database " + display(path));
  if (sqlite3_busy_timeout(raw, 5000) != SQLITE_OK) return db_fail(raw, "setting busy timeout");
  auto pragmas = retry_while_busy(
      [&] {
        return exec_batch(raw,
                          "PRAGMA journal_mode = WAL;"
                          "PRAGMA foreign_keys = ON;"
                          "PRAGMA synchronous = NORMAL;"
                          "PRAGMA temp_store = MEMORY;"
                          "PRAGMA trusted_schema = OFF;",
                          "setting database pragmas");
      },
      [&] { return (sqlite3_errcode(raw) & 0xFF) == SQLITE_BUSY; });
  if (!pragmas) return std::unexpected(std::move(pragmas.error()));
  // Only a failure that migrate marked busy in migration_busy_ is retried here; any other
  // migration error ends open at once.
  if (auto r = retry_while_busy([&] { return db.migrate(); }, [&] { return db.migration_busy_; }); !r)
    return std::unexpected(std::move(r.error()));
  // stamping the version is a write: skipped when the file already carries it
  bool stamped = false;
  // A failed prepare or read, or any value other than 1, falls through to the write, which then
  // reports its own error.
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
  // first separates a failure on the opening step, where the query itself fails, from a failure
  // while collecting later rows.
  bool first = true;
  for (;;) {
    auto row = stmt->step();
    if (!row) {
      return std::unexpected(
          std::move(row.error())
              .context(first ? "querying schema_migrations" : "collecting applied migration versions"));
    }
    first = false;
    if (!*row) break;
    auto v = stmt->column_text(0);
    if (!v) return std::unexpected(std::move(v.error()).context("collecting applied migration versions"));
    // The set drops repeated versions and keeps them in sorted order.
    out.insert(std::move(*v));
  }
  return out;
}

Result<std::vector<std::string>> TevoDb::migrate() {
  // The table must exist before applied_versions can read it.
  if (auto r = exec_batch(db_, kCreateSchemaMigrations, "ensuring schema_migrations table"); !r)
    return std::unexpected(std::move(r.error()));
  auto applied = applied_versions();
  if (!applied) return std::unexpected(std::move(applied.error()));
  std::vector<const Migration*> pending;
  // Pending migrations keep builtin_migrations' order. A recorded version with no built-in
  // migration is simply never matched.
  for (const auto& m : builtin_migrations())
    if (!applied->contains(m.version)) pending.push_back(&m);
  std::vector<std::string> names;
  // With nothing pending, no transaction is opened, so reopening a current file writes nothing
  // here.
  if (pending.empty()) return names;
  // Cleared before the attempt, so a busy flag left by an earlier failed attempt cannot make open
  // retry a different failure.
  migration_busy_ = false;

  if (auto r = exec_batch(db_, "BEGIN DEFERRED", "starting schema migration transaction"); !r)
    return std::unexpected(std::move(r.error()));
  auto rollback = [&](Error e) -> Result<std::vector<std::string>> {
    // The busy check reads the code before ROLLBACK runs, because that call would replace the
    // connection's error.
    migration_busy_ = (sqlite3_errcode(db_) & 0xFF) == SQLITE_BUSY;
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return std::unexpected(std::move(e));
  };
  for (const Migration* m : pending) {
    // Every migration and its record share the one transaction, so any failure leaves none of this
    // run's migrations applied.
    if (auto r = exec_batch(db_, m->sql, std::string("applying migration ") + m->name + " (" + m->version + ")"); !r)
      return rollback(std::move(r.error()));
    const std::string ctx = std::string("recording migration ") + m->name;
    // OR IGNORE lets a version that is already present be recorded again without failing.
    auto stmt = prepare("INSERT OR IGNORE INTO schema_migrations (version, description) VALUES (?1, ?2)");
    if (!stmt) return rollback(std::move(stmt.error()).context(ctx));
    if (auto b = stmt->bind_text(1, m->version); !b) return rollback(std::move(b.error()).context(ctx));
    if (auto b = stmt->bind_text(2, m->description); !b) return rollback(std::move(b.error()).context(ctx));
    if (auto s = stmt->step(); !s) return rollback(std::move(s.error()).context(ctx));
    names.emplace_back(m->name);
  }
  // A failed COMMIT is rolled back as well, so the connection is not left inside the transaction.
  if (auto r = exec_batch(db_, "COMMIT", "committing schema migrations"); !r) return rollback(std::move(r.error()));
  return names;
}

Result<Statement> TevoDb::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // The SQL is passed with its length, so `sql` need not end in a NUL. Only its first statement is
  // prepared.
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
    Error e = db_error(db_);
    sqlite3_finalize(stmt);
    return std::unexpected(std::move(e));
  }
  return Statement(db_, stmt);
}

Result<void> TevoDb::exec(std::string_view sql) {
  // Copied because sqlite3_exec needs a NUL-terminated string. Unlike exec_batch, this adds no
  // context to the error.
  const std::string text(sql);
  char* msg = nullptr;
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
    Error e = db_error(db_, msg);
    sqlite3_free(msg);
    return std::unexpected(std::move(e));
  }
  return {};
}

std::int64_t TevoDb::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

}  // namespace tevo_db

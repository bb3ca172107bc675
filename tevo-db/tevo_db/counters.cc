/*
 * Keeps per-agent, per-date sequence counters in the counters table under the key
 * "{agent}_{date}". next_counter opens an IMMEDIATE transaction; bump_and_commit then upserts the
 * row, reads the new seq back through RETURNING, runs the optional before_commit hook with it and
 * commits, and any failure or exception rolls back. peek_counter reads the current seq without
 * changing it, either through a fresh SQLite connection to a path or on an open TevoDb, and
 * answers 0 for anything it cannot read. counters_like lists the rows whose id matches a LIKE
 * pattern.
 */
#include "tevo_db/counters.h"

#include "tevo_core/files.h"
#include "tevo_db/statement_run.h"

#include <sqlite3.h>

#include <limits>
#include <optional>
#include <string>
#include <utility>

namespace tevo_db {

namespace {

// Context shared by every upsert failure and by the out-of-range errors.
constexpr const char* kCounterUpsert = "UPSERT counter with RETURNING";

Error counter_out_of_range(std::int64_t v) {
  return Error("counter value " + std::to_string(v) + " out of range").context(kCounterUpsert);
}

}  // namespace

Result<std::uint32_t> counter_successor(std::uint32_t seq) {
  // Widening before adding 1 keeps the message exact: 4294967295 gives "counter value 4294967296
  // out of range" instead of wrapping to 0.
  if (seq == std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(counter_out_of_range(std::int64_t{seq} + 1));
  return seq + 1;
}

namespace {

// next_counter's transaction, begun: the upsert, `before_commit`, the commit; every
// failure rolls it back.
Result<std::uint32_t> bump_and_commit(TevoDb& db, const std::string& key, std::string_view agent_id,
                                      std::string_view date, const BeforeCommit& before_commit) {
  auto rollback = [&](Error e) -> Result<std::uint32_t> {
    (void)db.exec("ROLLBACK");
    return std::unexpected(std::move(e));
  };
  const std::string ctx = kCounterUpsert;
  std::uint32_t value = 0;
  {
    // the statement is finished before COMMIT, or the commit finds it still running
    auto stmt = db.prepare(
        "INSERT INTO counters (id, agent_id, date, seq, updated_at) VALUES (?1, ?2, ?3, 1, datetime('now')) "
        "ON CONFLICT(id) DO UPDATE SET seq = seq + 1, updated_at = datetime('now') RETURNING seq");
    if (!stmt) return rollback(std::move(stmt.error()).context(ctx));
    if (auto b = detail::all({stmt->bind_text(1, key), stmt->bind_text(2, agent_id), stmt->bind_text(3, date)}); !b)
      return rollback(std::move(b.error()).context(ctx));
    // RETURNING yields one row: 1 when the row is new, otherwise the stored seq plus one.
    if (auto q = stmt->query_one(); !q) return rollback(std::move(q.error()).context(ctx));
    auto v = stmt->column_int64(0);
    if (!v) return rollback(std::move(v.error()).context(ctx));
    // A stored seq outside uint32, such as -1 or 4294967296, is rejected and the increment is
    // undone rather than truncated.
    if (*v < 0 || *v > std::numeric_limits<std::uint32_t>::max()) return rollback(counter_out_of_range(*v));
    value = static_cast<std::uint32_t>(*v);
  }
  // The hook sees the new value inside the open transaction; if it fails, the increment is rolled
  // back and the number is not used up.
  if (before_commit)
    if (auto r = before_commit(value); !r) return rollback(std::move(r.error()));
  if (auto r = detail::exec_in(db, "COMMIT", "committing counter transaction"); !r)
    return rollback(std::move(r.error()));
  return value;
}

}  // namespace

Result<std::uint32_t> next_counter(TevoDb& db, std::string_view agent_id, std::string_view date,
                                   const BeforeCommit& before_commit) {
  // Agent "a" on date "d" gives the key "a_d".
  const std::string key = std::string(agent_id) + "_" + std::string(date);
  // IMMEDIATE takes the write lock at BEGIN, so two callers cannot both read the same seq before
  // either writes.
  if (auto r = detail::exec_in(db, "BEGIN IMMEDIATE", "beginning IMMEDIATE counter transaction"); !r)
    return std::unexpected(std::move(r.error()));
  // Exceptions from the hook or the helpers roll back here and are rethrown, so no transaction
  // stays open on the connection.
  try {
    return bump_and_commit(db, key, agent_id, date, before_commit);
  } catch (...) {  // the transaction never outlives the call
    (void)db.exec("ROLLBACK");
    throw;
  }
}

namespace {

// The counter's seq on an open connection; 0 when it cannot be read.
std::uint32_t read_seq(sqlite3* db, std::string_view agent_id, std::string_view date) {
  std::uint32_t value = 0;
  sqlite3_stmt* stmt = nullptr;
  const std::string key = std::string(agent_id) + "_" + std::string(date);
  // Any failing step, a missing row or a non-integer seq leaves value at 0.
  if (sqlite3_prepare_v2(db, "SELECT seq FROM counters WHERE id = ?1", -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_bind_text(stmt, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_type(stmt, 0) == SQLITE_INTEGER) {
    const sqlite3_int64 v = sqlite3_column_int64(stmt, 0);
    if (v >= 0 && v <= std::numeric_limits<std::uint32_t>::max()) value = static_cast<std::uint32_t>(v);
  }
  // sqlite3_finalize accepts a null statement, so it runs even when prepare failed.
  sqlite3_finalize(stmt);
  return value;
}

}  // namespace

std::uint32_t peek_counter(const Path& db_path, std::string_view agent_id, std::string_view date) {
  // A path with an embedded NUL cannot be passed as a C string, so it answers 0 without opening
  // anything.
  if (tevo_core::has_nul(db_path)) return 0;
  sqlite3* db = nullptr;
  // SQLITE_OPEN_CREATE makes a missing file into an empty database, whose read then fails and
  // answers 0.
  const int rc =
      sqlite3_open_v2(db_path.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  const std::uint32_t value = rc == SQLITE_OK ? read_seq(db, agent_id, date) : 0;
  // The handle is closed on every path, because a failed open can still hand one back.
  sqlite3_close_v2(db);
  return value;
}

std::uint32_t peek_counter(TevoDb& db, std::string_view agent_id, std::string_view date) {
  auto stmt = db.prepare("SELECT seq FROM counters WHERE id = ?1");
  // A failed prepare or bind answers 0, the same as an unread counter.
  if (!stmt || !stmt->bind_text(1, std::string(agent_id) + "_" + std::string(date))) return 0;
  auto row = stmt->step();
  if (!row || !*row) return 0;
  auto v = stmt->column_int64(0);
  if (!v || *v < 0 || *v > std::numeric_limits<std::uint32_t>::max()) return 0;
  return static_cast<std::uint32_t>(*v);
}

Result<std::vector<CounterRow>> counters_like(TevoDb& db, std::string_view pattern) {
  // LIKE treats "_" as any single character, so a pattern such as "a_d%" also matches ids in which
  // another character stands where the underscore is.
  return detail::readable_rows<CounterRow>(
      db, "SELECT id, agent_id, date, seq, updated_at FROM counters WHERE id LIKE ?1", pattern,
      [](const Statement& s, CounterRow& r) {
        using detail::read_column;
        return detail::all({read_column(s, 0, r.id), read_column(s, 1, r.agent_id), read_column(s, 2, r.date),
                            read_column(s, 3, r.seq), read_column(s, 4, r.updated_at)});
      });
}

}  // namespace tevo_db

// Helpers of the row operations: one statement run to completion under one context,
// strict column reads, and the rows of a query that binds one text.
#pragma once

#include "tevo_db/db.h"

#include <cstdint>
#include <initializer_list>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tevo_db::detail {

// Prepares `sql`, binds through `bind`, steps once; every failure carries `context`
// (made into text only then: a statement that succeeds allocates nothing of its own).
template <class Bind>
Result<void> run_statement(TevoDb& db, std::string_view sql, std::string_view context, Bind bind) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()).context(std::string(context)));
  if (auto b = bind(*stmt); !b) return std::unexpected(std::move(b.error()).context(std::string(context)));
  if (auto s = stmt->step(); !s) return std::unexpected(std::move(s.error()).context(std::string(context)));
  return {};
}

// The first failure of a chain of binds, else success.
inline Result<void> all(std::initializer_list<Result<void>> results) {
  for (const auto& r : results)
    if (!r) return r;
  return {};
}

// Column `col` read strictly into `out` by its type (TEXT; TEXT or NULL; INTEGER;
// INTEGER or NULL); a value of another kind is the error and leaves `out` as it was.
inline Result<void> read_column(const Statement& s, int col, std::string& out) {
  auto v = s.column_text(col);
  if (!v) return std::unexpected(std::move(v.error()));
  out = std::move(*v);
  return {};
}
inline Result<void> read_column(const Statement& s, int col, std::optional<std::string>& out) {
  auto v = s.column_opt_text(col);
  if (!v) return std::unexpected(std::move(v.error()));
  out = std::move(*v);
  return {};
}
inline Result<void> read_column(const Statement& s, int col, std::int64_t& out) {
  auto v = s.column_int64(col);
  if (!v) return std::unexpected(std::move(v.error()));
  out = *v;
  return {};
}
inline Result<void> read_column(const Statement& s, int col, std::optional<std::int64_t>& out) {
  auto v = s.column_opt_int64(col);
  if (!v) return std::unexpected(std::move(v.error()));
  out = *v;
  return {};
}

// Runs a batch under `context`.
inline Result<void> exec_in(TevoDb& db, std::string_view sql, std::string context) {
  return tevo_core::with_context(db.exec(sql), std::move(context));
}

// Steps once and gives the first column as text: none when there is no row or the
// value is NULL or of another kind; a step that fails, or a value that could not be
// read for want of memory, is the error.
inline Result<std::optional<std::string>> single_text(Statement& stmt) {
  auto row = stmt.step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<std::string>();
  auto t = stmt.column_text(0);
  if (!t && tevo_core::is_out_of_memory(t.error())) return std::unexpected(std::move(t.error()));
  return t ? std::optional<std::string>(std::move(*t)) : std::nullopt;
}

// Prepares `sql` with `text` bound as ?1; the database's message when either fails.
inline Result<Statement> prepare_with_text(TevoDb& db, std::string_view sql, std::string_view text) {
  auto stmt = db.prepare(sql);
  if (!stmt) return stmt;
  if (auto b = stmt->bind_text(1, text); !b) return std::unexpected(std::move(b.error()));
  return stmt;
}

// `sql` with `text` bound as ?1, stepped through all rows: each row that `read`
// (a Result<void>(const Statement&, Row&)) reads into a fresh Row is kept, a row it
// cannot read is left out, and a step that fails ends the list. Running out of memory
// is no such end: the list would leave out rows that are there. Errors: the
// database's message when the statement does not prepare or bind; "Cannot allocate
// memory" (cause OutOfMemory) when a step, a row's read or the list runs out of memory.
template <class Row, class Read>
Result<std::vector<Row>> readable_rows(TevoDb& db, std::string_view sql, std::string_view text, Read read) {
  auto stmt = prepare_with_text(db, sql, text);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  std::vector<Row> rows;
  try {
    for (;;) {
      auto more = stmt->step();
      if (!more && tevo_core::is_out_of_memory(more.error())) return std::unexpected(std::move(more.error()));
      if (!more || !*more) break;
      Row r;
      auto got = read(*stmt, r);
      if (got) {
        rows.push_back(std::move(r));
      } else if (tevo_core::is_out_of_memory(got.error())) {
        return std::unexpected(std::move(got.error()));
      }
    }
  } catch (const std::bad_alloc&) {
    std::vector<Row>().swap(rows);  // what was read goes before the error is made
    return tevo_core::out_of_memory();
  }
  return rows;
}

}  // namespace tevo_db::detail

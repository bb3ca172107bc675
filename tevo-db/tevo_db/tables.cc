/*
 * Answers questions about tables that an older schema may lack. table_exists counts sqlite_master
 * rows of type 'table' with the given name. prepare_on_table prepares a statement only after that
 * lookup finds the table, and count_on_table builds on it to read one integer, giving 0 for a
 * missing table. count_rows admits only names listed in kWorkingTables before it splices the name
 * into SQL text, so no other string ever reaches a query.
 */
#include "tevo_db/tables.h"

#include <algorithm>
#include <string>
#include <utility>

namespace tevo_db {

Result<bool> table_exists(TevoDb& db, std::string_view table) {
  // The name is bound as parameter ?1 rather than spliced into the text, so any string, quotes
  // included, is only compared.
  auto stmt = db.prepare("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name=?1");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto b = stmt->bind_text(1, table); !b) return std::unexpected(std::move(b.error()));
  if (auto q = stmt->query_one(); !q) return std::unexpected(std::move(q.error()));
  // COUNT(*) yields one row even when nothing matches, so column 0 is read once query_one
  // succeeds; 0 means absent.
  auto n = stmt->column_int64(0);
  if (!n) return std::unexpected(std::move(n.error()));
  return *n > 0;
}

Result<std::optional<Statement>> prepare_on_table(TevoDb& db, std::string_view table, std::string_view sql) {
  auto exists = table_exists(db, table);
  if (!exists) return std::unexpected(std::move(exists.error()));
  // A missing table is a success that carries nullopt, not an error, so callers can tell it from a
  // statement that failed to prepare.
  if (!*exists) return std::optional<Statement>();
  auto stmt = db.prepare(sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  return std::optional<Statement>(std::move(*stmt));
}

Result<std::int64_t> count_on_table(TevoDb& db, std::string_view table, std::string_view sql) {
  auto stmt = prepare_on_table(db, table, sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  // No table: the count is 0 and `sql` is never run.
  if (!*stmt) return 0;
  if (auto q = (*stmt)->query_one(); !q) return std::unexpected(std::move(q.error()));
  return (*stmt)->column_int64(0);
}

Result<std::int64_t> count_rows(TevoDb& db, std::string_view table) {
  // The name is checked before any SQL is built, so a refused name such as "counters; DROP TABLE
  // counters" runs nothing.
  if (std::ranges::find(kWorkingTables, table) == kWorkingTables.end())
    return tevo_core::fail("not a working table: " + std::string(table));
  return count_on_table(db, table, "SELECT COUNT(*) FROM " + std::string(table));
}

}  // namespace tevo_db

/*
 * Reads artifact_registry for the status report: a count of unfinished rows, the date part of the
 * newest updated_at for one type, and one full row by id. The first two go through table-aware
 * helpers, so a database without the registry answers 0 or none instead of failing. The row lookup
 * binds the id, steps once and hands the row to read_status_row, whose strict reads turn any
 * column of an unexpected type into an error.
 */
#include "tevo_db/artifact_queries.h"

#include "tevo_db/statement_run.h"
#include "tevo_db/tables.h"

#include <utility>

namespace tevo_db {

Result<std::int64_t> count_incomplete_artifacts(TevoDb& db) {
  return count_on_table(db, "artifact_registry",
                        "SELECT COUNT(*) FROM artifact_registry WHERE status != 'complete' AND status != 'archived'");
}

Result<std::optional<std::string>> latest_artifact_date(TevoDb& db, std::string_view type) {
  // substr(..., 1, 10) keeps the leading ten characters of the largest updated_at, which for a
  // datetime('now') value is its date part.
  auto stmt = prepare_on_table(db, "artifact_registry",
                               "SELECT substr(MAX(updated_at), 1, 10) FROM artifact_registry WHERE type = ?1");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  // An empty statement means the table is absent, which answers none rather than an error.
  if (!*stmt) return std::optional<std::string>();
  if (auto b = (*stmt)->bind_text(1, type); !b) return std::unexpected(std::move(b.error()));
  // MAX over no matching rows still yields one row whose value is NULL, so the no-such-type case
  // is decided by the value read here and not by a missing row.
  return detail::single_text(**stmt);
}

namespace {

// The eleven columns, read strictly; the first that does not read is the error.
Result<ArtifactStatusRow> read_status_row(const Statement& s) {
  using detail::read_column;
  ArtifactStatusRow r;
  // Every read_column call is evaluated before all() sees the list, so each column is read even
  // after an earlier one fails, and all() keeps the first failure.
  auto read =
      detail::all({read_column(s, 0, r.id), read_column(s, 1, r.type), read_column(s, 2, r.status),
                   read_column(s, 3, r.title), read_column(s, 4, r.file_path), read_column(s, 5, r.slots_total),
                   read_column(s, 6, r.slots_filled), read_column(s, 7, r.agent_id), read_column(s, 8, r.session_id),
                   read_column(s, 9, r.created_at), read_column(s, 10, r.updated_at)});
  // On failure the partly filled row is dropped and only the error goes back.
  if (!read) return std::unexpected(std::move(read.error()));
  return r;
}

}  // namespace

Result<std::optional<ArtifactStatusRow>> find_artifact_status(TevoDb& db, std::string_view id) {
  auto stmt = detail::prepare_with_text(
      db,
      "SELECT id, type, status, title, file_path, slots_total, slots_filled, agent_id, session_id, created_at, "
      "updated_at FROM artifact_registry WHERE id = ?1",
      id);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  // Only the first row is read, so a second row with the same id would go unseen.
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<ArtifactStatusRow>();
  auto r = read_status_row(*stmt);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::optional<ArtifactStatusRow>(std::move(*r));
}

}  // namespace tevo_db

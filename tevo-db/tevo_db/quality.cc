/*
 * Inserts one quality_snapshots row for a commit and returns the row id that SQLite assigns.
 */
#include "tevo_db/quality.h"

#include "tevo_db/statement_run.h"

namespace tevo_db {

Result<std::int64_t> insert_quality_snapshot(TevoDb& db, std::string_view commit_hash, std::string_view metrics_json) {
  auto r = detail::run_statement(db, "INSERT INTO quality_snapshots (commit_hash, metrics_json) VALUES (?1, ?2)",
                                 "inserting quality snapshot", [&](Statement& s) {
                                   return detail::all({s.bind_text(1, commit_hash), s.bind_text(2, metrics_json)});
                                 });
  if (!r) return std::unexpected(std::move(r.error()));
  // The row id is read on the same connection straight after the insert; a failure already carries
  // "inserting quality snapshot" from run_statement.
  return db.last_insert_rowid();
}

}  // namespace tevo_db

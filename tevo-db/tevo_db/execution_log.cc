/*
 * Writes and reads execution_log rows through the shared detail helpers. It does one insert with
 * nine bound values, reads the latest timestamp, and lists the ten newest rows whose session
 * matches a LIKE pattern. The timestamp reader treats an empty result from prepare_on_table as no
 * value rather than an error.
 */
#include "tevo_db/execution_log.h"

#include "tevo_db/statement_run.h"
#include "tevo_db/tables.h"

namespace tevo_db {

using detail::all;

Result<void> log_execution(TevoDb& db, const ExecutionRecord& r) {
  return detail::run_statement(
      db,
      "INSERT INTO execution_log (tool, command, args, exit_code, duration_ms, tool_version, output_path, dry_run, "
      "session_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
      kInsertingExecutionLogEntry, [&](Statement& s) {
        // The braced list evaluates every bind in order before all sees the results. args is
        // always the fixed text "[]", and dry_run is stored as 1 or 0.
        return all({s.bind_text(1, r.tool), s.bind_text(2, r.command), s.bind_text(3, "[]"),
                    s.bind_int64(4, r.exit_code), s.bind_int64(5, static_cast<std::int64_t>(r.duration_ms)),
                    s.bind_opt_text(6, r.tool_version), s.bind_opt_text(7, r.output_path),
                    s.bind_int64(8, r.dry_run ? 1 : 0), s.bind_text(9, r.session_id)});
      });
}

Result<std::optional<std::string>> latest_execution_timestamp(TevoDb& db) {
  auto stmt =
      prepare_on_table(db, "execution_log", "SELECT timestamp FROM execution_log ORDER BY timestamp DESC LIMIT 1");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  // An empty optional from prepare_on_table becomes no timestamp rather than an error.
  if (!*stmt) return std::optional<std::string>();
  return detail::single_text(**stmt);
}

Result<std::vector<ExecutionRow>> recent_executions_like(TevoDb& db, std::string_view pattern) {
  return detail::readable_rows<ExecutionRow>(
      db,
      "SELECT tool, command, exit_code, duration_ms, timestamp FROM execution_log "
      "WHERE session_id LIKE ?1 ORDER BY timestamp DESC LIMIT 10",
      pattern, [](const Statement& s, ExecutionRow& r) {
        using detail::read_column;
        // The five reads follow the SELECT's column order, and all combines their results into the
        // outcome for this row.
        return detail::all({read_column(s, 0, r.tool), read_column(s, 1, r.command), read_column(s, 2, r.exit_code),
                            read_column(s, 3, r.duration_ms), read_column(s, 4, r.timestamp)});
      });
}

}  // namespace tevo_db

#include "tevo_db/execution_log.h"

#include "tevo_db/statement_run.h"

namespace tevo_db {

using detail::all;

Result<void> log_execution(TevoDb& db, const ExecutionRecord& r) {
  return detail::run_statement(
      db,
      "INSERT INTO execution_log (tool, command, args, exit_code, duration_ms, tool_version, output_path, dry_run, "
      "session_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
      "inserting execution log entry", [&](Statement& s) {
        return all({s.bind_text(1, r.tool), s.bind_text(2, r.command), s.bind_text(3, "[]"),
                    s.bind_int64(4, r.exit_code), s.bind_int64(5, static_cast<std::int64_t>(r.duration_ms)),
                    s.bind_opt_text(6, r.tool_version), s.bind_opt_text(7, r.output_path),
                    s.bind_int64(8, r.dry_run ? 1 : 0), s.bind_text(9, r.session_id)});
      });
}

}  // namespace tevo_db

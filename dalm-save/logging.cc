#include "logging.h"

#include "tevo_core/cli.h"
#include "tevo_core/jsonl_log.h"
#include "tevo_core/outcome.h"
#include "tevo_core/text.h"
#include "tevo_db/db.h"
#include "warn.h"
#include "cli.h"

namespace dalm_save {

using namespace tevo_core;

void log_execution(const SaveRun& run, const std::string& session_id, std::string_view command, int exit_code,
                   const std::optional<Path>& output_path, bool dry_run, tevo_db::TevoDb* db) {
  ExecutionEntry entry;
  entry.tool = kTool;
  entry.command = std::string(command);
  entry.args = run.args;
  entry.exit_code = exit_code;
  entry.duration_ms = elapsed_ms(run.start);
  entry.timestamp = now_utc();
  entry.tool_version = kToolVersion;
  if (output_path) entry.output_path = display(*output_path);
  entry.dry_run = dry_run;

  if (auto r = log_to_jsonl(entry, run.config.log_dir / "execution.jsonl"); !r)
    warn_line("warning: failed to write JSONL log: " + r.error().outermost());

  std::optional<tevo_db::TevoDb> own;
  if (!db) {
    auto opened = tevo_db::TevoDb::open(run.config.db_path);
    if (!opened) {
      warn_line("warning: failed to open database for logging: " + opened.error().outermost());
      return;
    }
    own = std::move(*opened);
    db = &*own;
  }
  tevo_db::ExecutionRecord row;
  row.tool = entry.tool;
  row.command = entry.command;
  row.exit_code = entry.exit_code;
  row.duration_ms = entry.duration_ms;
  row.tool_version = entry.tool_version;
  // the row keeps the path's own bytes, or nothing when they are not text
  if (output_path && valid_utf8(output_path->native())) row.output_path = output_path->native();
  row.dry_run = dry_run;
  row.session_id = session_id;
  if (auto r = db->log_execution(row); !r) warn_line("warning: failed to write SQLite execution log: " + r.error().outermost());
}

bool effective_dry_run(const SaveRun& run, const ArtifactSaveRequest& request) {
  return run.common.dry_run || request.constraints.dry_run;
}

Error fail_with_logging(const SaveRun& run, const ArtifactSaveRequest& request, const std::string& text,
                        const std::optional<Path>& output_path, std::optional<GateVerdict> verdict,
                        tevo_db::TevoDb* db) {
  auto outcome = CommandOutcome::make(kTool, OutcomeStatus::Failed, text);
  if (verdict) outcome = std::move(outcome).with_data(Json{{"gate", verdict_to_json(*verdict)}});
  emit_outcome(outcome, run.common);
  log_execution(run, request.provenance.session_id, "save", 1, output_path, effective_dry_run(run, request), db);
  return Error(text);
}

}  // namespace dalm_save

/*
 * Records a run and ends failing runs. log_execution builds a tool-run record from the run's
 * configuration, start time and arguments and passes it to tevo_db's recorder with the command,
 * exit code, session, output path and dry-run flag. fail_with_logging prints a failed outcome,
 * carrying the gate verdict as JSON when one is given, logs the run as "save" with exit code 1,
 * and returns the text as the error.
 */
#include "logging.h"

#include "cli.h"
#include "tevo_core/outcome.h"
#include "tevo_db/tool_run.h"

namespace dalm_save {

using namespace tevo_core;

void log_execution(const SaveRun& run, const std::string& session_id, std::string_view command, int exit_code,
                   const std::optional<Path>& output_path, bool dry_run, tevo_db::TevoDb* db) {
  const tevo_db::ToolRun tool_run{kTool, run.start, run.args, run.config.log_dir, run.config.db_path};
  tevo_db::record_tool_run(tool_run, std::string(command), exit_code, session_id, output_path, dry_run, db);
}

bool effective_dry_run(const SaveRun& run, const ArtifactSaveRequest& request) {
  // Either flag alone makes the run a dry run.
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

/*
 * Records dalm-close runs from a RunContext; a failure prints its outcome before the run is
 * recorded, then hands back the same message as the error.
 */
#include "run_log.h"

#include "cli.h"
#include "tevo_core/outcome.h"

namespace dalm_close {

using namespace tevo_core;

void log_execution(const RunContext& ctx, const std::string& command, int exit_code) {
  tevo_db::record_tool_run(ctx.run, command, exit_code, ctx.session_id, ctx.output_path, ctx.dry_run, ctx.db);
}

Error fail_with_logging(const RunContext& ctx, const std::string& message, std::optional<GateVerdict> verdict) {
  auto outcome = CommandOutcome::make(kTool, OutcomeStatus::Failed, message);
  // The gate verdict, when given, goes into the outcome's data under "gate".
  if (verdict) outcome = std::move(outcome).with_data(Json{{"gate", verdict_to_json(*verdict)}});
  emit_outcome(outcome, ctx.common);
  log_execution(ctx, "close", 1);
  return Error(message);
}

}  // namespace dalm_close

#include "run_log.h"

#include "cli.h"
#include "tevo_core/cli.h"
#include "tevo_core/jsonl_log.h"
#include "tevo_core/outcome.h"
#include "tevo_core/text.h"
#include "tevo_db/run_record.h"

namespace dalm_close {

using namespace tevo_core;

void log_execution(const RunContext& ctx, const std::string& command, int exit_code) {
  ExecutionEntry entry;
  entry.tool = kTool;
  entry.command = command;
  entry.args = ctx.args;
  entry.exit_code = exit_code;
  entry.duration_ms = elapsed_ms(ctx.start);
  entry.timestamp = now_utc();
  entry.tool_version = kToolVersion;
  if (ctx.output_path) entry.output_path = display(*ctx.output_path);
  entry.dry_run = ctx.dry_run;

  tevo_db::RecordOptions options;
  options.jsonl_path = ctx.config->log_dir / "execution.jsonl";
  options.db_path = ctx.config->db_path;
  options.session_id = ctx.session_id.value_or(kTool);
  options.db_open_warning = "warning: failed to open database for logging: ";
  tevo_db::record_run(entry, options);
}

Error fail_with_logging(const RunContext& ctx, const std::string& message, std::optional<GateVerdict> verdict) {
  auto outcome = CommandOutcome::make(kTool, OutcomeStatus::Failed, message);
  if (verdict) outcome = std::move(outcome).with_data(Json{{"gate", verdict_to_json(*verdict)}});
  emit_outcome(outcome, ctx.common);
  log_execution(ctx, "close", 1);
  return Error(message);
}

}  // namespace dalm_close

#include "tevo_db/tool_run.h"

#include "tevo_core/outcome.h"

namespace tevo_db {

ToolRun ToolRun::of(const tevo_core::TevoConfig& config, std::string tool, const tevo_core::RunStart& start) {
  RecordOptions options = RecordOptions::of(config, tool);
  options.row_output = RowOutputPath::NullUnlessUtf8;
  options.db_open_warning = "warning: failed to open database for logging: ";
  return {std::move(tool), start.start, start.args, std::move(options)};
}

void record_tool_run(const ToolRun& run, const ToolRecord& record, int exit_code) {
  tevo_core::RunFacts facts;
  facts.tool = run.tool;
  facts.command = record.command;
  facts.args = run.args;
  facts.exit_code = exit_code;
  facts.output = record.output_path;
  facts.dry_run = record.dry_run;

  RecordOptions options = run.options;
  options.db = record.db;
  options.session_id = record.session_id.value_or(run.tool);
  record_run(facts, run.start, options);
}

tevo_core::Error fail_recorded(const ToolRun& run, const tevo_core::CommonArgs& common, const ToolRecord& record,
                               const std::string& summary, const GateData& gate) {
  auto outcome = tevo_core::CommandOutcome::make(run.tool, tevo_core::OutcomeStatus::Failed, summary);
  auto data = [&] {
    tevo_core::Json d = tevo_core::Json::object();
    tevo_core::ReleaseOnThrow keep(d);
    tevo_core::Json& member = d["gate"];
    member = gate();
    return d;
  };
  if (gate)
    tevo_core::emit_outcome(std::move(outcome), data, common);
  else
    tevo_core::emit_outcome(outcome, common);
  record_tool_run(run, record, 1);
  return tevo_core::Error(summary);
}

}  // namespace tevo_db

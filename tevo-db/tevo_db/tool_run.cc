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
                               const std::string& summary, const tevo_core::Json& gate) {
  return end_tool_run(run, common, ToolEnding::failed_recorded(run.tool, record, summary, gate)).error();
}

namespace {

tevo_core::CommandOutcome failed_with_gate(const std::string& tool, const std::string& summary,
                                           const tevo_core::Json& gate) {
  auto outcome = tevo_core::CommandOutcome::make(tool, tevo_core::OutcomeStatus::Failed, summary);
  if (!gate.is_null()) outcome = std::move(outcome).with_data(tevo_core::Json{{"gate", gate}});
  return outcome;
}

}  // namespace

ToolEnding ToolEnding::done(tevo_core::CommandOutcome outcome, ToolRecord record) {
  ToolEnding e;
  e.outcome = std::move(outcome);
  e.record = std::move(record);
  return e;
}

ToolEnding ToolEnding::failed_recorded(const std::string& tool, ToolRecord record, const std::string& summary,
                                       const tevo_core::Json& gate) {
  ToolEnding e;
  e.outcome = failed_with_gate(tool, summary, gate);
  e.record = std::move(record);
  e.exit_code = 1;
  e.result = std::unexpected(tevo_core::Error(summary));
  return e;
}

ToolEnding ToolEnding::failed(const std::string& tool, const std::string& summary) {
  ToolEnding e;
  e.outcome = tevo_core::CommandOutcome::make(tool, tevo_core::OutcomeStatus::Failed, summary);
  e.result = std::unexpected(tevo_core::Error(summary));
  return e;
}

ToolEnding ToolEnding::error(tevo_core::Error err) {
  ToolEnding e;
  e.result = std::unexpected(std::move(err));
  return e;
}

tevo_core::Result<void> end_tool_run(const ToolRun& run, const tevo_core::CommonArgs& common, ToolEnding ending) {
  if (ending.outcome) tevo_core::emit_outcome(*ending.outcome, common);
  if (ending.record) {
    if (!ending.record->db && ending.db) ending.record->db = &*ending.db;
    record_tool_run(run, *ending.record, ending.exit_code);
  }
  return std::move(ending.result);
}

}  // namespace tevo_db

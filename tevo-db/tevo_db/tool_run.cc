/*
 * Builds and finishes one tool run. ToolRun::of fixes the record options its tools share, and the
 * ToolEnding factories decide what a run prints, records and returns. end_tool_run then carries
 * this out in order: it prints the outcome, drops the outcome and its data builder, writes the
 * record through record_tool_run and hands back the result. fail_recorded is end_tool_run applied
 * to a failed_recorded ending.
 */
#include "tevo_db/tool_run.h"

#include "tevo_core/outcome.h"

namespace tevo_db {

ToolRun ToolRun::of(const tevo_core::TevoConfig& config, std::string tool, const tevo_core::RunStart& start) {
  RecordOptions options = RecordOptions::of(config, tool);
  // The row gets NULL for an output path that is not UTF-8; the test saves "d\xff.md" and reads
  // NULL back.
  options.row_output = RowOutputPath::NullUnlessUtf8;
  options.db_open_warning = "warning: failed to open database for logging: ";
  return {std::move(tool), start.start, start.args, std::move(options)};
}

void record_tool_run(const ToolRun& run, const ToolRecord& record, int exit_code) {
  // Everything that builds and writes the record runs inside record_guarded, which is given the
  // JSONL warning text.
  record_guarded(run.options.jsonl_warning, [&] {
    tevo_core::RunFacts facts;
    facts.tool = run.tool;
    facts.command = record.command;
    facts.args = run.args;
    facts.exit_code = exit_code;
    facts.output = record.output_path;
    facts.dry_run = record.dry_run;

    // A copy, because `run` is const and shared by every record of the run; only db and session_id
    // change from one record to the next.
    RecordOptions options = run.options;
    options.db = record.db;
    // With no session id the tool's name is used, as the test's "tool-x|save|...|tool-x" row
    // shows.
    options.session_id = record.session_id.value_or(run.tool);
    record_run(facts, run.start, options);
  });
}

tevo_core::Error fail_recorded(const ToolRun& run, const tevo_core::CommonArgs& common, const ToolRecord& record,
                               const std::string& summary, const GateData& gate) {
  // A failed_recorded ending always holds an unexpected result, so .error() reads the summary
  // error.
  return end_tool_run(run, common, ToolEnding::failed_recorded(run.tool, record, summary, gate)).error();
}

ToolEnding ToolEnding::done(tevo_core::CommandOutcome outcome, ToolRecord record, OutcomeData data) {
  ToolEnding e;
  e.outcome = std::move(outcome);
  e.data = std::move(data);
  e.record = std::move(record);
  return e;
}

ToolEnding ToolEnding::failed_recorded(const std::string& tool, ToolRecord record, const std::string& summary,
                                       GateData gate) {
  ToolEnding e;
  e.outcome = tevo_core::CommandOutcome::make(tool, tevo_core::OutcomeStatus::Failed, summary);
  // An empty GateData leaves data empty, so the outcome's own data is printed; the test sees null
  // data in that case.
  if (gate) {
    e.data = [gate = std::move(gate)] {
      tevo_core::Json d = tevo_core::Json::object();
      tevo_core::ReleaseOnThrow keep(d);
      // The "gate" member is created first and then assigned the verdict, giving {"gate":
      // verdict}.
      tevo_core::Json& member = d["gate"];
      member = gate();
      return d;
    };
  }
  e.record = std::move(record);
  // Only recorded endings carry exit code 1 here; done keeps 0, and the plain failed and error
  // factories set no record.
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

ToolEnding ToolEnding::failed(const std::string& tool, tevo_core::Error error) {
  ToolEnding e;
  // The outcome shows only the outermost message, while the full error with its causes is what the
  // run returns.
  e.outcome = tevo_core::CommandOutcome::make(tool, tevo_core::OutcomeStatus::Failed, error.outermost());
  e.result = std::unexpected(std::move(error));
  return e;
}

// No outcome and no record: end_tool_run only returns the error.
ToolEnding ToolEnding::error(tevo_core::Error err) {
  ToolEnding e;
  e.result = std::unexpected(std::move(err));
  return e;
}

tevo_core::Result<void> end_tool_run(const ToolRun& run, const tevo_core::CommonArgs& common, ToolEnding ending) {
  if (ending.outcome) {
    // With a data builder, the outcome is moved and the builder passed along; without one, the
    // outcome's own data is printed.
    if (ending.data)
      tevo_core::emit_outcome(std::move(*ending.outcome), ending.data, common);
    else
      tevo_core::emit_outcome(*ending.outcome, common);
  }
  // what the outcome held (a verdict may be large) goes before the record is written
  ending.outcome.reset();
  ending.data = nullptr;
  if (ending.record) {
    // A record that names no connection borrows the ending's own. One that names a connection
    // keeps it, and with neither, record_tool_run opens its own.
    if (!ending.record->db && ending.db) ending.record->db = &*ending.db;
    record_tool_run(run, *ending.record, ending.exit_code);
  }
  return std::move(ending.result);
}

}  // namespace tevo_db

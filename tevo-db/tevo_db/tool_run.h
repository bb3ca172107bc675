// Recording one run of an artifact tool (dalm-save, dalm-close, tevo-gate): one line
// in "execution.jsonl" in the log directory, then one execution_log row, through
// record_run with the options these tools share; and ending such a run in a
// recorded failure.
#pragma once

#include "tevo_core/clock.h"
#include "tevo_core/common_args.h"
#include "tevo_core/config.h"
#include "tevo_core/error.h"
#include "tevo_core/json_write.h"
#include "tevo_core/outcome.h"
#include "tevo_core/paths.h"
#include "tevo_core/run_start.h"
#include "tevo_db/db.h"
#include "tevo_db/run_record.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tevo_db {

// The facts every record of one run shares.
struct ToolRun {
  std::string tool;  // also the row's session_id when a record has none
  tevo_core::SteadyTime start;
  std::vector<std::string> args;  // the words after the program name, as display text
  // RecordOptions::of the configuration and the tool; the row shows an output path
  // that is not UTF-8 as NULL, and a database that does not open is told as
  // "warning: failed to open database for logging: {}".
  RecordOptions options;

  // The run of `tool` that began as `start`, recorded where `config` says.
  static ToolRun of(const tevo_core::TevoConfig& config, std::string tool, const tevo_core::RunStart& start);
};

// What one record of the run says.
struct ToolRecord {
  std::string command;                         // "save", "close --dry-run", ...
  std::optional<std::string> session_id;       // none: the tool's name
  std::optional<tevo_core::Path> output_path;  // none: null in the line and the row
  bool dry_run = false;
  TevoDb* db = nullptr;  // the run's open connection, reused for the row; none: one of its own
};

// Writes the run's line (the output path as display text, null without one) and
// its row (the path's own bytes when they are UTF-8, else NULL). Never fails; prints
// "warning: failed to write JSONL log: {}", "warning: failed to open database for
// logging: {}" or "warning: failed to write SQLite execution log: {}" and goes on.
// Running out of memory anywhere in it writes neither and prints "warning: failed to
// write JSONL log: Cannot allocate memory" once (record_run).
void record_tool_run(const ToolRun& run, const ToolRecord& record, int exit_code);

// An outcome's data, built only when the outcome shows it (the JSON form: see
// emit_outcome); none: no data. What it builds must hold on to nothing of the run's
// that is gone by the time the outcome is printed.
using OutcomeData = std::function<tevo_core::Json()>;

// The gate verdict of a failed outcome, built as OutcomeData is; none: no data.
using GateData = std::function<tevo_core::Json()>;

// Ends a run in a recorded failure: prints the failed outcome of the run's tool with
// `summary` (its data {"gate": gate()} when `gate` is given; running out of memory
// while building it fails as the outcome's JSON does), records the run with exit code
// 1, and returns the error `summary` for the exit policy to finish with.
tevo_core::Error fail_recorded(const ToolRun& run, const tevo_core::CommonArgs& common, const ToolRecord& record,
                               const std::string& summary, const GateData& gate);

// How a run ends, decided by its work (while it holds a document folder's lock, when it
// takes one) and carried out by end_tool_run once any lock is dropped: the outcome to print (none: nothing) with the
// builder of its data, the record to write (none: not recorded) with its exit code,
// and what the run returns.
struct ToolEnding {
  std::optional<tevo_core::CommandOutcome> outcome;
  OutcomeData data;  // none: the outcome's own data
  std::optional<ToolRecord> record;
  int exit_code = 0;
  tevo_core::Result<void> result;
  std::optional<TevoDb> db;  // the run's own connection, for the record when it names none

  // A success: `outcome` with the data `data` builds, recorded with exit code 0.
  static ToolEnding done(tevo_core::CommandOutcome outcome, ToolRecord record, OutcomeData data = {});
  // What fail_recorded does: the failed outcome of `tool` with `summary` (data
  // {"gate": gate()} when `gate` is given), recorded with exit code 1, the error `summary`.
  static ToolEnding failed_recorded(const std::string& tool, ToolRecord record, const std::string& summary,
                                    GateData gate);
  // The failed outcome of `tool` with `summary`, not recorded; the error `summary`.
  static ToolEnding failed(const std::string& tool, const std::string& summary);
  // The failed outcome of `tool` with the error's outermost message, not recorded; the
  // error, with the causes beneath it.
  static ToolEnding failed(const std::string& tool, tevo_core::Error error);
  // An error that prints nothing and is not recorded.
  static ToolEnding error(tevo_core::Error e);
};

// Prints the ending's outcome, writes its record (on the ending's connection when the
// record names none) and returns its result.
tevo_core::Result<void> end_tool_run(const ToolRun& run, const tevo_core::CommonArgs& common, ToolEnding ending);

}  // namespace tevo_db

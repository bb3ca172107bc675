// Recording dalm-close's runs (a JSONL line, then an execution row) and ending a
// run in a recorded failure.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tevo_core/clock.h"
#include "tevo_core/common_args.h"
#include "tevo_core/config.h"
#include "tevo_core/error.h"
#include "tevo_core/paths.h"
#include "tevo_core/receipt.h"

namespace dalm_close {

// What a recorded end of the run needs to know.
struct RunContext {
  tevo_core::SteadyTime start;
  const tevo_core::TevoConfig* config = nullptr;
  tevo_core::CommonArgs common;
  std::vector<std::string> args;  // the command-line words after the program name
  std::optional<std::string> session_id;  // none: the row takes "dalm-close"
  std::optional<tevo_core::Path> output_path;
  bool dry_run = false;
};

// Appends "execution.jsonl" in the log directory and writes the execution row on a
// connection of its own. Never fails; prints "warning: failed to write JSONL log: {}",
// "warning: failed to open database for logging: {}" or
// "warning: failed to write SQLite execution log: {}" instead.
void log_execution(const RunContext& ctx, const std::string& command, int exit_code);

// Prints the failed outcome `message` (data {"gate": verdict} when one is given),
// records the run as "close" with exit code 1, and returns the error `message`.
tevo_core::Error fail_with_logging(const RunContext& ctx, const std::string& message,
                                   std::optional<tevo_core::GateVerdict> verdict);

}  // namespace dalm_close

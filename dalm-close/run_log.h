// Recording dalm-close's runs and ending a run in a recorded failure.
#pragma once

#include "tevo_core/common_args.h"
#include "tevo_core/error.h"
#include "tevo_core/paths.h"
#include "tevo_core/receipt.h"
#include "tevo_db/tool_run.h"

#include <optional>
#include <string>

namespace dalm_close {

// What a recorded end of the run needs to know.
struct RunContext {
  tevo_db::ToolRun run;
  tevo_db::TevoDb* db = nullptr;  // the run's open connection, reused for the execution row
  tevo_core::CommonArgs common;
  std::optional<std::string> session_id;  // none: the row takes "dalm-close"
  std::optional<tevo_core::Path> output_path;
  bool dry_run = false;
};

// Records the run (tevo_db::record_tool_run) with the context's values.
void log_execution(const RunContext& ctx, const std::string& command, int exit_code);

// Prints the failed outcome `message` (data {"gate": verdict} when one is given),
// records the run as "close" with exit code 1, and returns the error `message`.
tevo_core::Error fail_with_logging(const RunContext& ctx, const std::string& message,
                                   std::optional<tevo_core::GateVerdict> verdict);

}  // namespace dalm_close

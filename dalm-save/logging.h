// Recording a dalm-save run (one JSONL line, one execution_log row) and ending a
// run in a failed outcome that is recorded too.
#pragma once

#include "tevo_core/clock.h"
#include "tevo_core/common_args.h"
#include "tevo_core/config.h"
#include "tevo_core/error.h"
#include "tevo_core/paths.h"
#include "tevo_core/receipt.h"
#include "tevo_core/save_request.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tevo_db {
class TevoDb;
}

namespace dalm_save {

// What every step of one run shares: the configuration, the flags, the start instant
// and the process's words after the program name (as display text).
struct SaveRun {
  tevo_core::TevoConfig config;
  tevo_core::CommonArgs common;
  tevo_core::SteadyTime start;
  std::vector<std::string> args;
};

// Appends the run's line to "execution.jsonl" in the log directory, then writes its
// execution_log row with `session_id`, on `db` when the run has a connection open,
// else on one of its own. Never fails; prints "warning: failed to write JSONL log: {}",
// "warning: failed to open database for logging: {}" or
// "warning: failed to write SQLite execution log: {}" and goes on.
void log_execution(const SaveRun& run, const std::string& session_id, std::string_view command, int exit_code,
                   const std::optional<tevo_core::Path>& output_path, bool dry_run, tevo_db::TevoDb* db = nullptr);

// Prints the failed outcome `text` (data {"gate": verdict} when a verdict is given),
// records the run as "save" with exit code 1, the request's session id and its
// effective dry-run flag, and returns the error `text`.
tevo_core::Error fail_with_logging(const SaveRun& run, const tevo_core::ArtifactSaveRequest& request,
                                   const std::string& text, const std::optional<tevo_core::Path>& output_path,
                                   std::optional<tevo_core::GateVerdict> verdict, tevo_db::TevoDb* db = nullptr);

// The effective dry-run flag: --dry-run or the request's own.
bool effective_dry_run(const SaveRun& run, const tevo_core::ArtifactSaveRequest& request);

}  // namespace dalm_save

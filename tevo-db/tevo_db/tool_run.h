// Recording one run of an artifact tool (dalm-save, dalm-close, tevo-gate): one line
// in "execution.jsonl" in the log directory, then one execution_log row, through
// record_run with the options these tools share.
#pragma once

#include "tevo_core/clock.h"
#include "tevo_core/paths.h"

#include <optional>
#include <string>
#include <vector>

namespace tevo_db {

class TevoDb;

// The facts every record of one run shares.
struct ToolRun {
  std::string tool;  // also the row's session_id when the run has none
  tevo_core::SteadyTime start;
  std::vector<std::string> args;  // the words after the program name, as display text
  tevo_core::Path log_dir;
  tevo_core::Path db_path;
};

// Writes the run's line (the output path as display text, null without one) and
// its row (the path's own bytes when they are UTF-8, else NULL), on `db` when the
// run has a connection open, else on one of its own. Never fails; prints
// "warning: failed to write JSONL log: {}", "warning: failed to open database for
// logging: {}" or "warning: failed to write SQLite execution log: {}" and goes on.
void record_tool_run(const ToolRun& run, const std::string& command, int exit_code,
                     const std::optional<std::string>& session_id, const std::optional<tevo_core::Path>& output_path,
                     bool dry_run, TevoDb* db = nullptr);

}  // namespace tevo_db

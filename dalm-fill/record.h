// What a dalm-fill run leaves behind besides the document: one slot_fill_log row per
// fill and the run's execution record.
#pragma once

#include "cli.h"
#include "tevo_core/config.h"
#include "tevo_core/run_start.h"
#include "tevo_db/db.h"

#include <cstddef>
#include <optional>
#include <string>

namespace dalm_fill {

// Writes one slot_fill_log row; the connection is opened by the first fill that
// needs it (each fill tries again while it does not open) and kept for the run's
// record. Failures are warnings: "warning: failed to open database for slot fill
// logging: {}", "warning: failed to log slot fill to SQLite: {}".
void log_fill(const tevo_core::TevoConfig& config, std::optional<tevo_db::TevoDb>& db, const std::string& file,
              const std::string& name, std::size_t length);

// Records a finished run: the short JSONL line, then the execution_log row (on `db`
// when the run opened it, else on a connection of its own). Failures are warnings on
// standard error only.
void record(const tevo_core::TevoConfig& config, const std::string& command, const Cli& cli,
            const tevo_core::RunStart& start, tevo_db::TevoDb* db);

}  // namespace dalm_fill

// What a dalm-fill run leaves behind besides the document: one slot_fill_log row per
// fill and the run's execution record.
#pragma once

#include "cli.h"
#include "tevo_core/config.h"
#include "tevo_core/error.h"
#include "tevo_core/run_start.h"
#include "tevo_db/db.h"

#include <cstddef>
#include <optional>
#include <string>

namespace dalm_fill {

// The database of a run's rows: the connection, opened by the first fill that needs it
// (each fill tries again while it does not open) and kept for the run's record, and
// the first failure that found it busy (another connection held its lock past the busy
// time-out, also while opening): after that the run waits for it no more.
struct FillLog {
  std::optional<tevo_db::TevoDb> db;
  std::optional<tevo_core::Error> busy;
};

// Writes one slot_fill_log row. Failures are warnings: "warning: failed to open
// database for slot fill logging: {}", "warning: failed to log slot fill to SQLite:
// {}"; once the database was found busy, the row is skipped with the warning its
// failure would give.
void log_fill(const tevo_core::TevoConfig& config, FillLog& log, const std::string& file, const std::string& name,
              std::size_t length);

// The connection of `log`, opened when first asked for (null when it does not open: a
// busy open is then the run's first busy failure), for the rollback of an unfinished
// save beside the document; a busy failure of the row it restores counts too.
tevo_db::TevoDb* rollback_registry(const tevo_core::TevoConfig& config, FillLog& log);
void note_rollback_failure(FillLog& log, const std::optional<tevo_core::Error>& failure);

// Records a finished run: the short JSONL line, then the execution_log row (on the
// log's connection when the run opened it, else on a connection of its own; skipped
// with its warning once the database was found busy). Failures are warnings on
// standard error only.
void record(const tevo_core::TevoConfig& config, const std::string& command, const Cli& cli,
            const tevo_core::RunStart& start, FillLog* log);

}  // namespace dalm_fill

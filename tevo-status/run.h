// tevo-status: loads the configuration, runs one subcommand, returns the exit code.
#pragma once

#include "cli.h"
#include "tevo_core/config.h"
#include "tevo_core/exit_codes.h"
#include "tevo_db/db.h"

#include <optional>

namespace tevo_status {

using tevo_core::TevoConfig;
using tevo_db::TevoDb;

// Exit code of a lookup that found nothing.
inline constexpr int kNotFound = 4;
// Exit code after any other failed outcome.
inline constexpr int kFailed = tevo_core::kExitFailedOutcome;

// The whole run: every path prints one outcome; the result is the exit code
// (0; 4 for an artifact or session not found; 10 after any other failure, but 0
// after quality's failure outside a source workspace). Running out of memory while
// any outcome is built or printed, in text or data, prints the failed outcome "Query
// error: Cannot allocate memory" (10) instead (a JSON text too large to write is the
// printer's own failure, emit_outcome's).
int run(const Cli& cli);

// Opens the configured database, or prints "Cannot open DB: {}" and gives nullopt.
std::optional<TevoDb> open_or_report(const TevoConfig& cfg, const CommonArgs& common);

// Prints the failed outcome "Query error: {}" (the error's outermost message, made
// valid UTF-8) and gives its exit code (10).
int query_error(const CommonArgs& common, const tevo_core::Error& e);

}  // namespace tevo_status

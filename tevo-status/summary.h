// summary and health: the database in one line, and the checks of a working set-up.
#pragma once

#include "cli.h"
#include "tevo_core/config.h"

namespace tevo_status {

// Prints "Artifacts: {total} total, {incomplete} incomplete | Journal: {date} |
// Snapshot: {date} | Last run: {timestamp}" ("(none)" for a date or timestamp that is
// not there) with the six figures as data; 0. A table that an older schema lacks
// counts as empty; a statement that fails otherwise prints "Query error: {message}"
// (10), as does running out of memory ("Query error: Cannot allocate memory"), and a
// database that does not open "Cannot open DB: {message}" (10).
int cmd_summary(const tevo_core::TevoConfig& cfg, const CommonArgs& common);

// Prints the checks db_open, table_{name} for each working table, templates_dir and
// log_dir_writable (which creates the log folder), under "Health check: all OK" (0)
// or "Health check: some checks failed" (10).
int cmd_health(const tevo_core::TevoConfig& cfg, const CommonArgs& common);

}  // namespace tevo_status

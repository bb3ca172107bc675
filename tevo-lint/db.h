// tevo-lint db: the check of the database's working tables.
#pragma once

#include "cli.h"
#include "tevo_core/config.h"

namespace tevo_lint {

// Prints the check table_{name} of each working table ("{n} rows", "missing", or the
// database's message when the table is there but does not read) under "DB health
// check: all OK — {db_path}" (0) or "DB health check: some tables missing" (10), with
// each table's existence and row count as data; "Cannot open DB at '{db_path}':
// {message}" (10) for a database that does not open. --explain and --dry-run print
// the plan and open nothing.
int lint_db(const tevo_core::TevoConfig& cfg, const CommonArgs& common);

}  // namespace tevo_lint

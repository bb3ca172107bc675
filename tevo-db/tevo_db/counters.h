// The counters table: per-agent, per-day sequence numbers.
#pragma once

#include <cstdint>
#include <string_view>

#include "tevo_db/db.h"

namespace tevo_db {

// Adds one to the counter "{agent_id}_{date}" (created at 1) in an IMMEDIATE
// transaction and returns the new value. Errors: "beginning IMMEDIATE counter
// transaction", "UPSERT counter with RETURNING", "committing counter transaction".
Result<std::uint32_t> next_counter(TevoDb& db, std::string_view agent_id, std::string_view date);

// Reads a counter's seq through SQLite's plain open (no directories, pragmas or
// migrations); every failure gives 0.
std::uint32_t peek_counter(const Path& db_path, std::string_view agent_id, std::string_view date);
// The same read on a connection the run already holds; every failure gives 0.
std::uint32_t peek_counter(TevoDb& db, std::string_view agent_id, std::string_view date);

}  // namespace tevo_db

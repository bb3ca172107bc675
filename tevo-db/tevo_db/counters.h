// The counters table: per-agent, per-day sequence numbers.
#pragma once

#include "tevo_db/db.h"

#include <cstdint>
#include <string_view>

namespace tevo_db {

// Adds one to the counter "{agent_id}_{date}" (created at 1) in an IMMEDIATE
// transaction and returns the new value. Errors: "beginning IMMEDIATE counter
// transaction", "UPSERT counter with RETURNING", "committing counter transaction".
Result<std::uint32_t> next_counter(TevoDb& db, std::string_view agent_id, std::string_view date);

// The value next_counter hands out after a counter at `seq`, without touching the
// database: seq + 1, or at the maximum (4294967295) the error next_counter gives
// there, "UPSERT counter with RETURNING" over "counter value 4294967296 out of range".
Result<std::uint32_t> counter_successor(std::uint32_t seq);

// Reads a counter's seq through SQLite's plain open (no directories, pragmas or
// migrations); every failure gives 0.
std::uint32_t peek_counter(const Path& db_path, std::string_view agent_id, std::string_view date);
// The same read on a connection the run already holds; every failure gives 0.
std::uint32_t peek_counter(TevoDb& db, std::string_view agent_id, std::string_view date);

}  // namespace tevo_db

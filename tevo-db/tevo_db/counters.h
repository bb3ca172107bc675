// The counters table: per-agent, per-day sequence numbers.
#pragma once

#include "tevo_db/db.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tevo_db {

// What must be done with a counter's new value before it is committed (a numbered
// document's place, say); its error rolls the counter back.
using BeforeCommit = std::function<Result<void>(std::uint32_t value)>;

// Adds one to the counter "{agent_id}_{date}" (created at 1) in an IMMEDIATE
// transaction and returns the new value. `before_commit`, when given, is called with the
// new value inside the transaction: its error (or exception) rolls the counter back and
// is the error. Errors: "beginning IMMEDIATE counter transaction", "UPSERT counter with
// RETURNING", "committing counter transaction", `before_commit`'s.
Result<std::uint32_t> next_counter(TevoDb& db, std::string_view agent_id, std::string_view date,
                                   const BeforeCommit& before_commit = {});

// The value next_counter hands out after a counter at `seq`, without touching the
// database: seq + 1, or at the maximum (4294967295) the error next_counter gives
// there, "UPSERT counter with RETURNING" over "counter value 4294967296 out of range".
Result<std::uint32_t> counter_successor(std::uint32_t seq);

// Reads a counter's seq through SQLite's plain open (no directories, pragmas or
// migrations); every failure gives 0.
std::uint32_t peek_counter(const Path& db_path, std::string_view agent_id, std::string_view date);
// The same read on a connection the run already holds; every failure gives 0.
std::uint32_t peek_counter(TevoDb& db, std::string_view agent_id, std::string_view date);

// One counter row as a session report shows it; texts as stored.
struct CounterRow {
  std::string id;
  std::string agent_id;
  std::string date;
  std::int64_t seq = 0;
  std::string updated_at;
};

// The rows whose id matches the LIKE `pattern` ("%" and "_" keep their meaning), in
// the table's order; a row with a column of another kind is left out, a step that
// fails ends the list. Errors: the database's message when the statement does not
// prepare ("no such table: counters"); "Cannot allocate memory" (cause OutOfMemory)
// when a step or a row runs out of memory, which leaves nothing out.
Result<std::vector<CounterRow>> counters_like(TevoDb& db, std::string_view pattern);

}  // namespace tevo_db

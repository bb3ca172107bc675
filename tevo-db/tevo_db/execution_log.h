// The execution_log table: one row per recorded run.
#pragma once

#include "tevo_db/db.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tevo_db {

// The values of one execution_log row.
struct ExecutionRecord {
  std::string tool;
  std::string command;
  std::int32_t exit_code = 0;
  std::uint64_t duration_ms = 0;
  std::optional<std::string> tool_version;
  std::optional<std::string> output_path;
  bool dry_run = false;
  std::string session_id;
};

// The context of a failed execution_log insert.
inline constexpr const char* kInsertingExecutionLogEntry = "inserting execution log entry";

// Inserts the row (args "[]"). Error: kInsertingExecutionLogEntry.
Result<void> log_execution(TevoDb& db, const ExecutionRecord& r);

// The timestamp of the latest row as stored; none when the table is empty or missing
// (an older schema) or the value is not text. Errors: the database's message
// ("database disk image is malformed", "disk I/O error"; "Cannot allocate memory",
// cause OutOfMemory, also for a value too large to copy).
Result<std::optional<std::string>> latest_execution_timestamp(TevoDb& db);

// One row as a session report shows it; texts as stored.
struct ExecutionRow {
  std::string tool;
  std::optional<std::string> command;
  std::optional<std::int64_t> exit_code;
  std::optional<std::int64_t> duration_ms;
  std::string timestamp;
};

// The ten newest rows whose session_id matches the LIKE `pattern` ("%" and "_" keep
// their meaning), newest first; a row with a column of another kind is left out, a
// step that fails ends the list. Errors: the database's message when the statement
// does not prepare ("no such table: execution_log"); "Cannot allocate memory" (cause
// OutOfMemory) when a step or a row runs out of memory, which leaves nothing out.
Result<std::vector<ExecutionRow>> recent_executions_like(TevoDb& db, std::string_view pattern);

}  // namespace tevo_db

// The execution_log table: one row per recorded run.
#pragma once

#include "tevo_db/db.h"

#include <cstdint>
#include <optional>
#include <string>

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

// Inserts the row (args "[]"). Error: "inserting execution log entry".
Result<void> log_execution(TevoDb& db, const ExecutionRecord& r);

}  // namespace tevo_db

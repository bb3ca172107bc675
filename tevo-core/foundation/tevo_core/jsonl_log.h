// The JSONL execution log: one compact JSON line per recorded run.
#pragma once

#include "tevo_core/clock.h"
#include "tevo_core/error.h"
#include "tevo_core/paths.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tevo_core {

// One line of the log; keys in this order.
struct ExecutionEntry {
  std::string tool;
  std::string command;
  std::vector<std::string> args;
  std::int32_t exit_code = 0;
  std::uint64_t duration_ms = 0;
  SysNanos timestamp{};
  std::optional<std::string> tool_version;
  std::optional<std::string> output_path;
  bool dry_run = false;
};

// Appends the entry's compact line (a JSON object of its members in declared order)
// and a newline in one write, creating missing
// directories, to a regular file only: a link at the path is not followed and a
// FIFO or device is not written (cause "not a regular file", without blocking on
// it). A failed or short write leaves the file as it was before (cut back
// to its earlier size under the log's lock), so that it always ends at a line end;
// the lock is waited for half a second, then the line goes in without it, and is not
// cut back then. Errors: "creating log
// directory {}", "serializing execution entry", "opening log file {}", "writing to
// JSONL log" (cause WriteFailed).
Result<void> log_to_jsonl(const ExecutionEntry& e, const Path& path);

// The entry's compact line as log_to_jsonl writes it, without its newline. Errors:
// "serializing execution entry" over "invalid UTF-8 in JSON string", or over "Cannot
// allocate memory" (cause OutOfMemory).
Result<std::string> execution_line(const ExecutionEntry& e);

// The short JSONL form some programs write (no line break): tool, command, args,
// exit_code, duration_ms, tool_version, then the timestamp in whole seconds (a clock
// before 1970 reads as 1970-01-01T00:00:00Z); no output path and no dry-run flag.
// Running out of memory throws std::bad_alloc.
std::string short_jsonl_line(const ExecutionEntry& entry);

// Appends an already serialized line (a newline is added) the same way.
Result<void> append_jsonl_line(const std::string& line, const Path& path);

}  // namespace tevo_core

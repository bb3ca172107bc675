// Recording a run: the JSONL execution entry, then the execution_log row.
#pragma once

#include <optional>
#include <string>

#include "tevo_core/jsonl_log.h"
#include "tevo_core/paths.h"

namespace tevo_db {

// Where and how a program records its run.
struct RecordOptions {
  tevo_core::Path jsonl_path;  // the JSONL file
  bool jsonl_enabled = true;
  bool sqlite_enabled = true;
  tevo_core::Path db_path;     // the database for the execution row
  std::string session_id;      // the row's session_id
  // Warning line prefixes (the error's outermost message follows); none: stay silent.
  std::optional<std::string> jsonl_warning = "warning: failed to write JSONL log: ";
  std::optional<std::string> db_open_warning;  // silent when the database does not open
  std::optional<std::string> db_write_warning = "warning: failed to write SQLite execution log: ";
};

// Appends the entry to the JSONL file, then opens a second connection and writes
// the execution row from the same values. Never fails; warnings go to standard error.
void record_run(const tevo_core::ExecutionEntry& entry, const RecordOptions& options);

}  // namespace tevo_db

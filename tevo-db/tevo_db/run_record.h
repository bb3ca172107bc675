// Recording a run: the JSONL execution entry, then the execution_log row.
#pragma once

#include "tevo_core/config.h"
#include "tevo_core/error.h"
#include "tevo_core/jsonl_log.h"
#include "tevo_core/paths.h"
#include "tevo_core/run_start.h"

#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tevo_db {

class TevoDb;

// How the row shows the run's output path.
enum class RowOutputPath {
  AsGiven,          // the path's bytes as they are
  EmptyUnlessUtf8,  // the path when it is UTF-8, else the empty text
  NullUnlessUtf8,   // the path when it is UTF-8, else NULL
};

// The JSONL line's form.
enum class JsonlForm {
  Full,   // log_to_jsonl's line of the entry
  Short,  // tevo_core::short_jsonl_line
};

// How a failed JSONL append is told.
enum class JsonlWarning {
  Cause,            // the prefix, then the error's outermost message
  PathUnlessWrite,  // the prefix, then the log's path; silent when the line's write itself failed
};

// The JSONL warning most programs print: this prefix, then the failure's message.
inline constexpr std::string_view kJsonlWarning = "warning: failed to write JSONL log: ";

// Where and how a program records its run. Each warning is a line prefix; none: silent.
struct RecordOptions {
  tevo_core::Path jsonl_path;  // the JSONL file
  bool jsonl_enabled = true;
  JsonlForm jsonl_form = JsonlForm::Full;
  std::optional<std::string> jsonl_warning = std::string(kJsonlWarning);
  JsonlWarning jsonl_warning_form = JsonlWarning::Cause;

  bool sqlite_enabled = true;
  tevo_core::Path db_path;  // the database for the execution row
  TevoDb* db = nullptr;     // the run's own open connection, reused when set
  std::string session_id;   // the row's session_id
  RowOutputPath row_output = RowOutputPath::NullUnlessUtf8;
  std::optional<std::string> db_open_warning;  // silent when the database does not open
  std::optional<std::string> db_write_warning = "warning: failed to write SQLite execution log: ";
  // The database found busy earlier in the run (past its busy time-out): the row is not
  // tried again, and the warning its failure would give is printed instead (the write
  // warning on `db`, else the open warning with this error).
  std::optional<tevo_core::Error> busy;

  // The options most programs start from: "execution.jsonl" in the configuration's log
  // directory, the configuration's database, `tool` as the row's session id.
  static RecordOptions of(const tevo_core::TevoConfig& config, std::string tool);
};

// Records a run described by its facts: builds its entry (duration up to now, by
// tevo_core::execution_entry), appends it to the JSONL file, then writes the execution
// row from the same values: on `options.db` when set, else on a connection of its own
// to `db_path`. The row shows the facts' output path (by `row_output`). Never fails;
// warnings go to standard error through warn_line.
//
// Everything both writes need (the entry, the line, the row, the connection of its own)
// is made before either is written, so that running out of memory there (a
// std::bad_alloc, or a failure whose cause is OutOfMemory: the line, the connection)
// writes neither: the JSONL warning's prefix is printed once with "Cannot allocate
// memory" (nothing when the JSONL warning is silent) and the run goes on with its own
// code. A line that was appended and a row that then ran out of memory before its
// statement ran get the row's write warning with "Cannot allocate memory".
void record_run(const tevo_core::RunFacts& facts, tevo_core::SteadyTime start, const RecordOptions& options) noexcept;

// The warning of a recording that ran out of memory: `jsonl_warning` (the prefix of the
// program's JSONL warning; none: nothing is printed) followed by "Cannot allocate
// memory", written without allocating.
void warn_recording_out_of_memory(std::optional<std::string_view> jsonl_warning) noexcept;

// Runs `record`, a program's own recording (it builds the run's facts and options, then
// calls record_run), so that running out of memory while it builds them ends as it does
// inside record_run: nothing written, warn_recording_out_of_memory(jsonl_warning) once,
// the run going on with its own code.
template <class Record>
void record_guarded(std::optional<std::string_view> jsonl_warning, Record&& record) noexcept {
  try {
    std::forward<Record>(record)();
  } catch (const std::bad_alloc&) {
    warn_recording_out_of_memory(jsonl_warning);
  }
}

// The same with the JSONL warning of options already made (RecordOptions::jsonl_warning).
template <class Record>
void record_guarded(const std::optional<std::string>& jsonl_warning, Record&& record) noexcept {
  record_guarded(jsonl_warning ? std::optional<std::string_view>(*jsonl_warning) : std::nullopt,
                 std::forward<Record>(record));
}

}  // namespace tevo_db

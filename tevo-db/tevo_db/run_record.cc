#include "tevo_db/run_record.h"

#include "tevo_core/text.h"
#include "tevo_core/warn.h"
#include "tevo_db/db.h"
#include "tevo_db/execution_log.h"

namespace tevo_db {

using tevo_core::Error;

namespace {

void warn(const std::optional<std::string>& prefix, const Error& e) {
  if (prefix) tevo_core::warn_line(*prefix + e.outermost());
}

std::optional<std::string> row_path(const std::optional<tevo_core::Path>& output, RowOutputPath rule) {
  if (!output) return std::nullopt;
  const std::string& bytes = output->native();
  if (rule == RowOutputPath::AsGiven || tevo_core::valid_utf8(bytes)) return bytes;
  if (rule == RowOutputPath::EmptyUnlessUtf8) return std::string();
  return std::nullopt;
}

// What both writes of a record need, made before either is written.
struct Prepared {
  std::optional<std::string> line;     // none: no JSONL line is written
  std::optional<Error> line_failure;   // why the line could not be made
  std::optional<ExecutionRecord> row;  // none: no row is written
  std::optional<TevoDb> own;           // the connection of the record's own, when it needs one
  std::optional<Error> open_failure;   // why that connection did not open
};

// The value of `r`, or none with its error kept in `failure`. A failure for want of
// memory is a std::bad_alloc.
template <class T>
std::optional<T> value_or_failure(Result<T> r, std::optional<Error>& failure) {
  if (r) return std::move(*r);
  if (tevo_core::is_out_of_memory(r.error())) throw std::bad_alloc();
  failure = std::move(r.error());
  return std::nullopt;
}

// The entry's line (in the options' form), the row and the connection it goes on.
// Running out of memory is a std::bad_alloc, also where the line or the connection
// failed for want of memory.
Prepared prepare(const tevo_core::RunFacts& facts, tevo_core::SteadyTime start, const RecordOptions& options) {
  const tevo_core::ExecutionEntry entry = tevo_core::execution_entry(facts, start);
  Prepared p;
  if (options.jsonl_enabled) {
    p.line = value_or_failure(options.jsonl_form == JsonlForm::Short
                                  ? Result<std::string>(tevo_core::short_jsonl_line(entry))
                                  : tevo_core::execution_line(entry),
                              p.line_failure);
  }
  if (!options.sqlite_enabled || options.busy) return p;
  p.row = ExecutionRecord{entry.tool,        entry.command,      entry.exit_code,
                          entry.duration_ms, entry.tool_version, row_path(facts.output, options.row_output),
                          entry.dry_run,     options.session_id};
  if (!options.db) p.own = value_or_failure(TevoDb::open(options.db_path), p.open_failure);
  return p;
}

// The JSONL warning of a line that did not go in, as the options word it.
void warn_jsonl(const Error& e, const RecordOptions& options) {
  if (!options.jsonl_warning) return;
  if (options.jsonl_warning_form == JsonlWarning::Cause) return warn(options.jsonl_warning, e);
  if (e.cause != tevo_core::Cause::WriteFailed)
    tevo_core::warn_line(*options.jsonl_warning + tevo_core::display(options.jsonl_path));
}

// Appends the prepared line, or says why there is none. Running out of memory before
// the line went in is a std::bad_alloc.
void write_line(const Prepared& p, const RecordOptions& options) {
  if (p.line_failure) return warn_jsonl(*p.line_failure, options);
  if (!p.line) return;
  auto r = tevo_core::append_jsonl_line(*p.line, options.jsonl_path);
  if (r) return;
  if (tevo_core::is_out_of_memory(r.error())) throw std::bad_alloc();
  warn_jsonl(r.error(), options);
}

// Writes the row, or says why it is not written: the database found busy earlier, or
// the connection of its own that did not open.
void write_row(Prepared& p, const RecordOptions& options) {
  if (options.busy) {
    if (options.db) return warn(options.db_write_warning, tevo_core::Error(kInsertingExecutionLogEntry));
    return warn(options.db_open_warning, *options.busy);
  }
  if (p.open_failure) return warn(options.db_open_warning, *p.open_failure);
  TevoDb& db = options.db ? *options.db : *p.own;
  if (auto r = log_execution(db, *p.row); !r) warn(options.db_write_warning, r.error());
}

}  // namespace

RecordOptions RecordOptions::of(const tevo_core::TevoConfig& config, std::string tool) {
  RecordOptions options;
  options.jsonl_path = config.log_dir / "execution.jsonl";
  options.db_path = config.db_path;
  options.session_id = std::move(tool);
  return options;
}

void record_run(const tevo_core::RunFacts& facts, tevo_core::SteadyTime start, const RecordOptions& options) noexcept {
  Prepared p;
  try {
    p = prepare(facts, start, options);
    write_line(p, options);
  } catch (const std::bad_alloc&) {
    if (options.jsonl_warning) warn_recording_out_of_memory(*options.jsonl_warning);
    return;
  }
  p.line.reset();
  if (!options.sqlite_enabled) return;
  try {
    write_row(p, options);
  } catch (const std::bad_alloc&) {
    if (options.db_write_warning)
      tevo_core::warn_line_without_allocating(*options.db_write_warning, tevo_core::kOutOfMemoryText);
  }
}

void warn_recording_out_of_memory(std::optional<std::string_view> jsonl_warning) noexcept {
  if (jsonl_warning) tevo_core::warn_line_without_allocating(*jsonl_warning, tevo_core::kOutOfMemoryText);
}

}  // namespace tevo_db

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

void append_line(const tevo_core::ExecutionEntry& entry, const RecordOptions& options) {
  auto r = options.jsonl_form == JsonlForm::Short
               ? tevo_core::append_jsonl_line(tevo_core::short_jsonl_line(entry), options.jsonl_path)
               : tevo_core::log_to_jsonl(entry, options.jsonl_path);
  if (r || !options.jsonl_warning) return;
  if (options.jsonl_warning_form == JsonlWarning::Cause) return warn(options.jsonl_warning, r.error());
  if (r.error().cause != tevo_core::Cause::WriteFailed)
    tevo_core::warn_line(*options.jsonl_warning + tevo_core::display(options.jsonl_path));
}

std::optional<std::string> row_path(const std::optional<tevo_core::Path>& output, RowOutputPath rule) {
  if (!output) return std::nullopt;
  const std::string& bytes = output->native();
  if (rule == RowOutputPath::AsGiven || tevo_core::valid_utf8(bytes)) return bytes;
  if (rule == RowOutputPath::EmptyUnlessUtf8) return std::string();
  return std::nullopt;
}

// Appends the entry to the JSONL file, then writes the execution row from the same
// values: on `options.db` when set, else on a connection of its own to `db_path`.
// `output` is the path the row shows (by `row_output`).
void record_entry(const tevo_core::ExecutionEntry& entry, const std::optional<tevo_core::Path>& output,
                  const RecordOptions& options) {
  if (options.jsonl_enabled) append_line(entry, options);
  if (!options.sqlite_enabled) return;
  if (options.busy) {
    if (options.db) return warn(options.db_write_warning, tevo_core::Error(kInsertingExecutionLogEntry));
    return warn(options.db_open_warning, *options.busy);
  }
  std::optional<TevoDb> own;
  TevoDb* db = options.db;
  if (!db) {
    auto opened = TevoDb::open(options.db_path);
    if (!opened) return warn(options.db_open_warning, opened.error());
    own = std::move(*opened);
    db = &*own;
  }
  ExecutionRecord rec{entry.tool,        entry.command,      entry.exit_code,
                      entry.duration_ms, entry.tool_version, row_path(output, options.row_output),
                      entry.dry_run,     options.session_id};
  if (auto r = log_execution(*db, rec); !r) warn(options.db_write_warning, r.error());
}

}  // namespace

RecordOptions RecordOptions::of(const tevo_core::TevoConfig& config, std::string tool) {
  RecordOptions options;
  options.jsonl_path = config.log_dir / "execution.jsonl";
  options.db_path = config.db_path;
  options.session_id = std::move(tool);
  return options;
}

void record_run(const tevo_core::RunFacts& facts, tevo_core::SteadyTime start, const RecordOptions& options) {
  record_entry(tevo_core::execution_entry(facts, start), facts.output, options);
}

}  // namespace tevo_db

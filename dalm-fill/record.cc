#include "record.h"

#include "tevo_core/env.h"
#include "tevo_core/warn.h"
#include "tevo_db/run_record.h"
#include "tevo_db/slot_fill_log.h"

#include <cstdint>
#include <utility>

namespace dalm_fill {

using namespace tevo_core;

namespace {

constexpr const char* kOpenWarning = "warning: failed to open database for slot fill logging: ";
constexpr const char* kRowWarning = "warning: failed to log slot fill to SQLite: ";

}  // namespace

void log_fill(const TevoConfig& config, FillLog& log, const std::string& file, const std::string& name,
              std::size_t length) {
  if (log.busy) {
    // A database held past its busy time-out once is not waited for again: each wait
    // would hold the document's lock as long.
    if (log.db) return warn_line(kRowWarning + tevo_db::slot_fill_context(file, name));
    return warn_line(kOpenWarning + log.busy->outermost());
  }
  const std::string filler = env_text("TEVO_AGENT_ID").value_or(kTool);
  if (!log.db) {
    auto opened = tevo_db::TevoDb::open(config.db_path);
    if (!opened) {
      warn_line(kOpenWarning + opened.error().outermost());
      if (tevo_db::is_busy(opened.error())) log.busy = std::move(opened.error());
      return;
    }
    log.db = std::move(*opened);
  }
  if (auto r = tevo_db::log_slot_fill(*log.db, file, name, filler, static_cast<std::int64_t>(length)); !r) {
    warn_line(kRowWarning + r.error().outermost());
    if (tevo_db::is_busy(r.error())) log.busy = std::move(r.error());
  }
}

tevo_db::TevoDb* rollback_registry(const TevoConfig& config, FillLog& log) {
  if (!log.db && !log.busy) {
    auto opened = tevo_db::TevoDb::open(config.db_path);
    if (opened)
      log.db = std::move(*opened);
    else if (tevo_db::is_busy(opened.error()))
      log.busy = std::move(opened.error());
  }
  return log.db ? &*log.db : nullptr;
}

void note_rollback_failure(FillLog& log, const std::optional<Error>& failure) {
  if (failure && !log.busy && tevo_db::is_busy(*failure)) log.busy = *failure;
}

void record(const TevoConfig& config, const std::string& command, const Cli& cli, const RunStart& start, FillLog* log) {
  // only a log that cannot be opened is reported (with its path); a failed write is let
  // pass; running out of memory gives the text "Cannot allocate memory" in the path's place
  constexpr std::string_view kJsonlWarning = "warning: failed to write JSONL log to ";
  tevo_db::record_guarded(kJsonlWarning, [&] {
    RunFacts facts{
        .tool = kTool, .command = command, .args = start.args, .output = Path(cli.file), .dry_run = cli.common.dry_run};
    auto options = tevo_db::RecordOptions::of(config, kTool);
    options.jsonl_form = tevo_db::JsonlForm::Short;
    options.jsonl_warning = std::string(kJsonlWarning);
    options.jsonl_warning_form = tevo_db::JsonlWarning::PathUnlessWrite;
    if (log) {
      options.db = log->db ? &*log->db : nullptr;
      options.busy = log->busy;
    }
    options.row_output = tevo_db::RowOutputPath::AsGiven;
    options.db_open_warning = "warning: failed to open database for logging: ";
    options.db_write_warning = "warning: failed to write SQLite log: ";
    tevo_db::record_run(facts, start.start, options);
  });
}

}  // namespace dalm_fill

#include "record.h"

#include "tevo_core/env.h"
#include "tevo_core/warn.h"
#include "tevo_db/run_record.h"
#include "tevo_db/slot_fill_log.h"

#include <cstdint>
#include <utility>

namespace dalm_fill {

using namespace tevo_core;

void log_fill(const TevoConfig& config, std::optional<tevo_db::TevoDb>& db, const std::string& file,
              const std::string& name, std::size_t length) {
  const std::string filler = env_text("TEVO_AGENT_ID").value_or(kTool);
  if (!db) {
    auto opened = tevo_db::TevoDb::open(config.db_path);
    if (!opened) {
      warn_line("warning: failed to open database for slot fill logging: " + opened.error().outermost());
      return;
    }
    db = std::move(*opened);
  }
  if (auto r = tevo_db::log_slot_fill(*db, file, name, filler, static_cast<std::int64_t>(length)); !r)
    warn_line("warning: failed to log slot fill to SQLite: " + r.error().outermost());
}

void record(const TevoConfig& config, const std::string& command, const Cli& cli, const RunStart& start,
            tevo_db::TevoDb* db) {
  RunFacts facts{
      .tool = kTool, .command = command, .args = start.args, .output = Path(cli.file), .dry_run = cli.common.dry_run};
  auto options = tevo_db::RecordOptions::of(config, kTool);
  options.jsonl_form = tevo_db::JsonlForm::Short;
  // only a log that cannot be opened is reported; a failed write is let pass
  options.jsonl_warning = "warning: failed to write JSONL log to ";
  options.jsonl_warning_form = tevo_db::JsonlWarning::PathUnlessWrite;
  options.db = db;
  options.row_output = tevo_db::RowOutputPath::AsGiven;
  options.db_open_warning = "warning: failed to open database for logging: ";
  options.db_write_warning = "warning: failed to write SQLite log: ";
  tevo_db::record_run(facts, start.start, options);
}

}  // namespace dalm_fill

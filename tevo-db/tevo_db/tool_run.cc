#include "tevo_db/tool_run.h"

#include "tevo_core/run.h"
#include "tevo_db/run_record.h"

namespace tevo_db {

void record_tool_run(const ToolRun& run, const std::string& command, int exit_code,
                     const std::optional<std::string>& session_id, const std::optional<tevo_core::Path>& output_path,
                     bool dry_run, TevoDb* db) {
  tevo_core::RunFacts facts;
  facts.tool = run.tool;
  facts.command = command;
  facts.args = run.args;
  facts.exit_code = exit_code;
  facts.output = output_path;
  facts.dry_run = dry_run;

  RecordOptions options;
  options.jsonl_path = run.log_dir / "execution.jsonl";
  options.db_path = run.db_path;
  options.db = db;
  options.session_id = session_id.value_or(run.tool);
  options.row_output = RowOutputPath::NullUnlessUtf8;
  options.db_open_warning = "warning: failed to open database for logging: ";
  record_run(facts, run.start, options);
}

}  // namespace tevo_db

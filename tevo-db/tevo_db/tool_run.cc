#include "tevo_db/tool_run.h"

#include <cstdio>

#include "tevo_core/cli.h"
#include "tevo_core/jsonl_log.h"
#include "tevo_core/text.h"
#include "tevo_db/db.h"

namespace tevo_db {

using namespace tevo_core;

namespace {

void warn(const std::string& prefix, const Error& e) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s%s\n", prefix.c_str(), e.outermost().c_str());
}

}  // namespace

void record_tool_run(const ToolRun& run, const std::string& command, int exit_code,
                     const std::optional<std::string>& session_id, const std::optional<Path>& output_path,
                     bool dry_run) {
  ExecutionEntry entry;
  entry.tool = run.tool;
  entry.command = command;
  entry.args = run.args;
  entry.exit_code = exit_code;
  entry.duration_ms = elapsed_ms(run.start);
  entry.timestamp = now_utc();
  entry.tool_version = kToolVersion;
  if (output_path) entry.output_path = display(*output_path);
  entry.dry_run = dry_run;
  if (auto r = log_to_jsonl(entry, run.log_dir / "execution.jsonl"); !r)
    warn("warning: failed to write JSONL log: ", r.error());

  auto db = TevoDb::open(run.db_path);
  if (!db) return warn("warning: failed to open database for logging: ", db.error());
  ExecutionRecord row;
  row.tool = run.tool;
  row.command = command;
  row.exit_code = exit_code;
  row.duration_ms = entry.duration_ms;
  row.tool_version = entry.tool_version;
  if (output_path && valid_utf8(output_path->native())) row.output_path = output_path->native();
  row.dry_run = dry_run;
  row.session_id = session_id.value_or(run.tool);
  if (auto r = db->log_execution(row); !r) warn("warning: failed to write SQLite execution log: ", r.error());
}

}  // namespace tevo_db

#include "tevo_db/run_record.h"

#include <cstdio>
#include <iostream>

#include "tevo_db/db.h"

namespace tevo_db {

namespace {

void warn(const std::optional<std::string>& prefix, const tevo_core::Error& e) {
  if (!prefix) return;
  std::cout.flush();
  std::fflush(stdout);
  std::cerr << *prefix << e.outermost() << "\n";
}

}  // namespace

void record_run(const tevo_core::ExecutionEntry& entry, const RecordOptions& options) {
  if (options.jsonl_enabled) {
    if (auto r = tevo_core::log_to_jsonl(entry, options.jsonl_path); !r) warn(options.jsonl_warning, r.error());
  }
  if (!options.sqlite_enabled) return;
  auto db = TevoDb::open(options.db_path);
  if (!db) {
    warn(options.db_open_warning, db.error());
    return;
  }
  ExecutionRecord rec{entry.tool,         entry.command,       entry.exit_code, entry.duration_ms,
                      entry.tool_version, entry.output_path,   entry.dry_run,   options.session_id};
  if (auto r = db->log_execution(rec); !r) warn(options.db_write_warning, r.error());
}

}  // namespace tevo_db

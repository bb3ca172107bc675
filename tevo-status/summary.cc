// summary and health: the database in one line, and the checks of a working set-up.
#include "run.h"
#include "tevo_core/files.h"
#include "tevo_core/paths.h"

#include <fmt/format.h>

#include <array>

namespace tevo_status {

using tevo_core::display;

namespace {

// The single integer of a counting statement; any failure counts as 0.
std::int64_t count_or_zero(TevoDb& db, const char* sql) {
  auto stmt = db.prepare(sql);
  if (!stmt || !stmt->query_one()) return 0;
  auto n = stmt->column_int64(0);
  return n ? *n : 0;
}

// The single text of a statement, or "(none)" for no row, NULL, another kind or a failure.
std::string text_or_none(tevo_db::Statement& stmt) {
  if (!stmt.query_one()) return "(none)";
  auto t = stmt.column_text(0);
  return t ? std::move(*t) : "(none)";
}

}  // namespace

// The date of the latest registered artifact of `type`, or "(none)".
std::string latest_artifact_date(TevoDb& db, const std::string& type) {
  auto stmt = db.prepare("SELECT substr(MAX(updated_at), 1, 10) FROM artifact_registry WHERE type = ?1");
  if (!stmt || !stmt->bind_text(1, type)) return "(none)";
  return text_or_none(*stmt);
}

int cmd_summary(const TevoConfig& cfg, const CommonArgs& common) {
  auto db = open_or_report(cfg, common);
  if (!db) return kFailed;
  const std::int64_t counters = count_or_zero(*db, "SELECT COUNT(*) FROM counters");
  const std::int64_t total = count_or_zero(*db, "SELECT COUNT(*) FROM artifact_registry");
  const std::int64_t incomplete =
      count_or_zero(*db, "SELECT COUNT(*) FROM artifact_registry WHERE status != 'complete' AND status != 'archived'");
  std::string last_run = "(none)";
  if (auto stmt = db->prepare("SELECT timestamp FROM execution_log ORDER BY timestamp DESC LIMIT 1"))
    last_run = text_or_none(*stmt);
  const std::string journal = latest_artifact_date(*db, "journal");
  const std::string snapshot = latest_artifact_date(*db, "snapshot");

  tevo_core::Json data = tevo_core::Json::object();
  data["counter_entries"] = counters;
  data["incomplete_artifacts"] = incomplete;
  data["last_tool_run"] = last_run;
  data["latest_journal_date"] = journal;
  data["latest_snapshot_date"] = snapshot;
  data["total_artifacts"] = total;
  auto o = outcome(OutcomeStatus::Applied,
                   fmt::format("Artifacts: {} total, {} incomplete | Journal: {} | Snapshot: {} | Last run: {}", total,
                               incomplete, journal, snapshot, last_run))
               .with_data(std::move(data));
  return tevo_core::emit_outcome(o, common);
}

int cmd_health(const TevoConfig& cfg, const CommonArgs& common) {
  auto o = outcome(OutcomeStatus::Applied, "Health check");
  bool all_ok = true;
  auto check = [&](std::string name, bool ok, std::optional<std::string> detail) {
    all_ok = all_ok && ok;
    o = std::move(o).with_check(std::move(name), ok, std::move(detail));
  };

  check("db_open", TevoDb::open(cfg.db_path).has_value(), display(cfg.db_path));
  if (auto db = TevoDb::open(cfg.db_path)) {
    for (const char* table : {"counters", "artifact_registry", "execution_log", "slot_fill_log"}) {
      bool exists = false;
      auto stmt = db->prepare("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name=?1");
      if (stmt && stmt->bind_text(1, table) && stmt->query_one()) {
        auto n = stmt->column_int64(0);
        exists = n && *n > 0;
      }
      check(fmt::format("table_{}", table), exists, std::nullopt);
    }
  }
  check("templates_dir", tevo_core::path_exists(cfg.templates_dir), display(cfg.templates_dir));
  const bool log_ok = tevo_core::path_exists(cfg.log_dir) || tevo_core::create_dir_all(cfg.log_dir).has_value();
  check("log_dir_writable", log_ok, display(cfg.log_dir));

  if (all_ok) {
    o.summary = "Health check: all OK";
  } else {
    o.status = OutcomeStatus::Failed;
    o.summary = "Health check: some checks failed";
  }
  return tevo_core::emit_outcome(o, common);
}

}  // namespace tevo_status

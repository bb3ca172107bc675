// summary and health: the database in one line, and the checks of a working set-up.
#include "run.h"
#include "tevo_core/files.h"
#include "tevo_core/paths.h"
#include "tevo_core/text.h"
#include "tevo_db/tables.h"

#include <fmt/format.h>

#include <tuple>
#include <utility>

namespace tevo_status {

using tevo_core::display;

namespace {

using tevo_core::Result;

// The single text of a statement, or "(none)" for no row, NULL or another kind; a
// step that fails is an error.
Result<std::string> text_or_none(tevo_db::Statement& stmt) {
  auto row = stmt.step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::string("(none)");
  auto t = stmt.column_text(0);
  return t ? tevo_core::lossy_utf8(*t) : std::string("(none)");
}

// The latest execution's timestamp, or "(none)" (also when the table is missing).
Result<std::string> last_tool_run(TevoDb& db) {
  auto stmt = tevo_db::prepare_on_table(db, "execution_log",
                                        "SELECT timestamp FROM execution_log ORDER BY timestamp DESC LIMIT 1");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (!*stmt) return std::string("(none)");
  return text_or_none(**stmt);
}

// The date of the latest registered artifact of `type`, or "(none)" (also when the
// registry is missing).
Result<std::string> latest_artifact_date(TevoDb& db, const std::string& type) {
  auto stmt = tevo_db::prepare_on_table(db, "artifact_registry",
                                        "SELECT substr(MAX(updated_at), 1, 10) FROM artifact_registry WHERE type = ?1");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (!*stmt) return std::string("(none)");
  if (auto b = (*stmt)->bind_text(1, type); !b) return std::unexpected(std::move(b.error()));
  return text_or_none(**stmt);
}

struct Figures {
  std::int64_t counters = 0, total = 0, incomplete = 0;
  std::string last_run, journal, snapshot;
};

// The summary's statements in their order. A table that an older schema lacks gives
// 0 or "(none)"; any other failure (a damaged table or index, an I/O error) is the error.
Result<Figures> read_figures(TevoDb& db) {
  Figures f;
  for (auto [out, table, sql] :
       {std::tuple{&f.counters, "counters", "SELECT COUNT(*) FROM counters"},
        std::tuple{&f.total, "artifact_registry", "SELECT COUNT(*) FROM artifact_registry"},
        std::tuple{&f.incomplete, "artifact_registry",
                   "SELECT COUNT(*) FROM artifact_registry WHERE status != 'complete' AND status != 'archived'"}}) {
    auto n = tevo_db::count_on_table(db, table, sql);
    if (!n) return std::unexpected(std::move(n.error()));
    *out = *n;
  }
  auto last_run = last_tool_run(db);
  if (!last_run) return std::unexpected(std::move(last_run.error()));
  f.last_run = std::move(*last_run);
  auto journal = latest_artifact_date(db, "journal");
  if (!journal) return std::unexpected(std::move(journal.error()));
  f.journal = std::move(*journal);
  auto snapshot = latest_artifact_date(db, "snapshot");
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  f.snapshot = std::move(*snapshot);
  return f;
}

}  // namespace

int cmd_summary(const TevoConfig& cfg, const CommonArgs& common) {
  auto db = open_or_report(cfg, common);
  if (!db) return kFailed;
  auto f = read_figures(*db);
  if (!f) return tevo_core::emit_failed(kTool, "Query error: " + tevo_core::lossy_utf8(f.error().outermost()), common);

  tevo_core::Json data = tevo_core::Json::object();
  data["counter_entries"] = f->counters;
  data["incomplete_artifacts"] = f->incomplete;
  data["last_tool_run"] = f->last_run;
  data["latest_journal_date"] = f->journal;
  data["latest_snapshot_date"] = f->snapshot;
  data["total_artifacts"] = f->total;
  auto o = outcome(OutcomeStatus::Applied,
                   fmt::format("Artifacts: {} total, {} incomplete | Journal: {} | Snapshot: {} | Last run: {}",
                               f->total, f->incomplete, f->journal, f->snapshot, f->last_run))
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
      // only that the table is there: a failing lookup fails the check
      check(fmt::format("table_{}", table), tevo_db::table_exists(*db, table).value_or(false), std::nullopt);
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

#include "summary.h"

#include "run.h"
#include "tevo_core/files.h"
#include "tevo_core/finish.h"
#include "tevo_core/json_write.h"
#include "tevo_core/outcome.h"
#include "tevo_core/paths.h"
#include "tevo_core/text.h"
#include "tevo_db/artifacts.h"
#include "tevo_db/execution_log.h"
#include "tevo_db/tables.h"

#include <fmt/format.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tevo_status {

using tevo_core::CommandOutcome;
using tevo_core::display;
using tevo_core::OutcomeStatus;

namespace {

using tevo_core::Result;

struct Figures {
  std::int64_t counters = 0, total = 0, incomplete = 0;
  std::string last_run, journal, snapshot;
};

// `value` into `out`; a text the database gave as outcome text, or "(none)".
Result<void> set(std::int64_t& out, Result<std::int64_t> value) {
  if (!value) return std::unexpected(std::move(value.error()));
  out = *value;
  return {};
}
Result<void> set(std::string& out, Result<std::optional<std::string>> text) {
  if (!text) return std::unexpected(std::move(text.error()));
  out = *text ? tevo_core::lossy_utf8(**text) : std::string("(none)");
  return {};
}

// The summary's statements in their order, up to the first that fails. A table that
// an older schema lacks gives 0 or "(none)"; any other failure (a damaged table or
// index, an I/O error) is the error.
Result<Figures> read_figures(TevoDb& db) {
  Figures f;
  const std::function<Result<void>()> steps[] = {
      [&] { return set(f.counters, tevo_db::count_rows(db, "counters")); },
      [&] { return set(f.total, tevo_db::count_rows(db, "artifact_registry")); },
      [&] { return set(f.incomplete, tevo_db::count_incomplete_artifacts(db)); },
      [&] { return set(f.last_run, tevo_db::latest_execution_timestamp(db)); },
      [&] { return set(f.journal, tevo_db::latest_artifact_date(db, "journal")); },
      [&] { return set(f.snapshot, tevo_db::latest_artifact_date(db, "snapshot")); },
  };
  for (const auto& step : steps)
    if (auto r = step(); !r) return std::unexpected(std::move(r.error()));
  return f;
}

// The summary's outcome from its figures (their texts may be large).
CommandOutcome summary_outcome(Figures f) {
  tevo_core::Json data = tevo_core::Json::object();
  tevo_core::ReleaseOnThrow keep(data);
  data["counter_entries"] = f.counters;
  data["incomplete_artifacts"] = f.incomplete;
  data["last_tool_run"] = f.last_run;
  data["latest_journal_date"] = f.journal;
  data["latest_snapshot_date"] = f.snapshot;
  data["total_artifacts"] = f.total;
  return CommandOutcome::make(
             kTool, OutcomeStatus::Applied,
             fmt::format("Artifacts: {} total, {} incomplete | Journal: {} | Snapshot: {} | Last run: {}", f.total,
                         f.incomplete, f.journal, f.snapshot, f.last_run))
      .with_data(std::move(data));
}

}  // namespace

// Running out of memory in reading a figure is the query's failure; in showing them,
// the run's memory guard (run) makes it the same failure.
int cmd_summary(const TevoConfig& cfg, const CommonArgs& common) {
  auto db = open_or_report(cfg, common);
  if (!db) return kFailed;
  auto f = read_figures(*db);
  if (!f) return query_error(common, f.error());
  return tevo_core::emit_outcome(summary_outcome(std::move(*f)), common);
}

int cmd_health(const TevoConfig& cfg, const CommonArgs& common) {
  auto o = CommandOutcome::make(kTool, OutcomeStatus::Applied, "Health check");
  bool all_ok = true;
  auto check = [&](std::string name, bool ok, std::optional<std::string> detail) {
    all_ok = all_ok && ok;
    o = std::move(o).with_check(std::move(name), ok, std::move(detail));
  };

  check("db_open", TevoDb::open(cfg.db_path).has_value(), display(cfg.db_path));
  if (auto db = TevoDb::open(cfg.db_path)) {
    for (std::string_view table : tevo_db::kWorkingTables) {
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

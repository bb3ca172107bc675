/*
 * Checks the TEVO database for tevo-lint db. lint_db opens the configured database and runs
 * check_table on each table of tevo_db::kWorkingTables in order. It gathers one named check and
 * one JSON member per table into a single CommandOutcome. Under --explain or --dry-run, emit_plan
 * prints a plan instead and the database is not opened. The outcome is Applied only when every
 * table exists and can be counted; otherwise it is Failed.
 */
#include "db.h"

#include "tevo_core/finish.h"
#include "tevo_core/outcome.h"
#include "tevo_core/text.h"
#include "tevo_db/db.h"
#include "tevo_db/tables.h"

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tevo_lint {

using tevo_core::CommandOutcome;
using tevo_core::Json;
using tevo_core::OutcomeStatus;

namespace {

// One table's check: its detail, and its member of `tables`. A table that an older
// schema lacks is "missing" with 0 rows; a lookup or count that fails (a damaged
// table or index, an I/O error) fails the check with the database's message and no
// row count.
struct TableCheck {
  // True only when the table exists and its rows could be counted.
  bool ok = false;
  std::string detail;
  Json member;
};

TableCheck check_table(tevo_db::TevoDb& db, std::string_view table) {
  // Shared by both failing lookups. row_count is null because no count was obtained, and exists
  // records how far the lookup got.
  auto failed = [](bool exists, const tevo_core::Error& e) {
    return TableCheck{false, tevo_core::lossy_utf8(e.outermost()), Json{{"exists", exists}, {"row_count", nullptr}}};
  };
  auto exists = tevo_db::table_exists(db, table);
  if (!exists) return failed(false, exists.error());
  // A table that an older schema lacks is not a read failure, so it reports 0 rows rather than
  // null.
  if (!*exists) return {false, "missing", Json{{"exists", false}, {"row_count", 0}}};
  auto rows = tevo_db::count_rows(db, table);
  if (!rows) return failed(true, rows.error());
  return {true, fmt::format("{} rows", *rows), Json{{"exists", true}, {"row_count", *rows}}};
}

// When both flags are given, --explain takes precedence over --dry-run.
int emit_plan(const std::string& db_path, const CommonArgs& common) {
  if (common.explain) {
    return tevo_core::emit_outcome(
        CommandOutcome::plan(kTool, "Would check TEVO database health",
                             {"1. Open database: " + db_path,
                              "2. Check table existence: counters, artifact_registry, execution_log, slot_fill_log",
                              "3. Count rows in each table", "4. Report health status"}),
        common);
  }
  auto o = CommandOutcome::make(kTool, OutcomeStatus::Planned, "Dry-run: would check DB at " + db_path)
               .with_data(Json{{"db_path", db_path}, {"dry_run", true}});
  return tevo_core::emit_outcome(o, common);
}

}  // namespace

int lint_db(const tevo_core::TevoConfig& cfg, const CommonArgs& common) {
  const std::string db_path = tevo_core::display(cfg.db_path);
  // Returning here means neither flag ever opens the database, and opening it is the only step
  // that may create it.
  if (common.explain || common.dry_run) return emit_plan(db_path, common);
  auto db = tevo_db::TevoDb::open(cfg.db_path);
  if (!db) {
    return tevo_core::emit_failed(kTool, fmt::format("Cannot open DB at '{}': {}", db_path, db.error().outermost()),
                                  common);
  }
  auto o = CommandOutcome::make(kTool, OutcomeStatus::Applied, "");
  Json tables = Json::object();
  bool all = true;
  for (std::string_view table : tevo_db::kWorkingTables) {
    TableCheck c = check_table(*db, table);
    // The check of each table is made before the conjunction, so every table still gets its check
    // and member after an earlier one fails.
    all = all && c.ok;
    o = std::move(o).with_check(fmt::format("table_{}", table), c.ok, std::move(c.detail));
    // The member is keyed by table name; the tests see these keys sorted (artifact_registry
    // first), not in check order.
    tables[std::string(table)] = std::move(c.member);
  }
  if (all) {
    o.summary = fmt::format("DB health check: all OK \u2014 {}", db_path);
  } else {
    // The same wording is used when a table exists but cannot be read.
    o.summary = "DB health check: some tables missing";
    o.status = OutcomeStatus::Failed;
  }
  o = std::move(o).with_data(Json{{"db_path", db_path}, {"tables", std::move(tables)}});
  return tevo_core::emit_outcome(o, common);
}

}  // namespace tevo_lint

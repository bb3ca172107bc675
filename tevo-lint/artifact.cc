#include "run.h"

#include "tevo_core/files.h"
#include "tevo_core/finish.h"
#include "tevo_core/json_read.h"
#include "tevo_core/outcome.h"
#include "tevo_core/slots.h"
#include "tevo_core/text.h"
#include "tevo_db/db.h"
#include "tevo_db/tables.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <utility>

namespace tevo_lint {

using tevo_core::CommandOutcome;
using tevo_core::Json;
using tevo_core::OutcomeStatus;

namespace {

CommandOutcome outcome(OutcomeStatus status, std::string summary) {
  return CommandOutcome::make(kTool, status, std::move(summary));
}

// The four working tables; the only names this program ever puts into SQL.
constexpr const char* kTables[] = {"counters", "artifact_registry", "execution_log", "slot_fill_log"};

// One table's check: its detail, and its member of `tables`. A table that an older
// schema lacks is "missing" with 0 rows; a lookup or count that fails (a damaged
// table or index, an I/O error) fails the check with the database's message and no
// row count.
struct TableCheck {
  bool ok = false;
  std::string detail;
  Json member;
};

TableCheck check_table(tevo_db::TevoDb& db, const char* table) {
  auto failed = [](bool exists, const tevo_core::Error& e) {
    return TableCheck{false, tevo_core::lossy_utf8(e.outermost()), Json{{"exists", exists}, {"row_count", nullptr}}};
  };
  auto exists = tevo_db::table_exists(db, table);
  if (!exists) return failed(false, exists.error());
  if (!*exists) return {false, "missing", Json{{"exists", false}, {"row_count", 0}}};
  auto rows = tevo_db::count_on_table(db, table, fmt::format("SELECT COUNT(*) FROM {}", table));
  if (!rows) return failed(true, rows.error());
  return {true, fmt::format("{} rows", *rows), Json{{"exists", true}, {"row_count", *rows}}};
}

}  // namespace

int run(const Cli& cli) {
  const TevoConfig cfg = TevoConfig::load_or_defaults(cli.config);
  if (const auto* a = std::get_if<Artifact>(&cli.command)) return lint_artifact(*a, cli.common);
  return lint_db(cfg, cli.common);
}

int lint_artifact(const Artifact& a, const CommonArgs& common) {
  if (common.explain) {
    auto o = outcome(OutcomeStatus::Planned, "Would lint file: " + a.file);
    o.explain = std::vector<std::string>{"1. Read file: " + a.file, "2. Find all slot markers with find_slots()",
                                         "3. Find empty slots with list_empty()",
                                         "4. Report: total, filled, empty, legacy counts",
                                         "5. Exit 2 if empty slots found (lint failed)"};
    return tevo_core::emit_outcome(o, common);
  }
  if (common.dry_run) {
    auto o = outcome(OutcomeStatus::Planned, "Dry-run: would lint " + a.file)
                 .with_data(Json{{"dry_run", true}, {"file", a.file}});
    return tevo_core::emit_outcome(o, common);
  }
  auto unreadable = [&](const std::string& why) {
    tevo_core::emit_failed(kTool, fmt::format("Cannot read file '{}': {}", a.file, why), common);
    return kUnreadable;
  };
  auto text = tevo_core::read_text_file(Path(a.file));
  if (!text) return unreadable(text.error().outermost());
  // A document whose slots take more memory than there is cannot be read either,
  // whichever of the read and the scan meets the limit.
  std::uint64_t total = 0, empty_n = 0, legacy = 0;
  Json names = Json::array();
  try {
    const auto found = tevo_core::find_slots(*text);
    const auto empty = tevo_core::list_empty(*text);
    total = static_cast<std::uint64_t>(
        std::count_if(found.begin(), found.end(), [](const auto& s) { return !s.in_code_block; }));
    empty_n = empty.size();
    for (const auto& s : empty) {
      legacy += s.legacy ? 1 : 0;
      names.push_back(s.name);
    }
  } catch (const std::bad_alloc&) {
    tevo_core::release_json(names);  // its destructor would allocate
    return unreadable(tevo_core::sys_message(ENOMEM));
  }
  const std::uint64_t filled = empty_n > total ? 0 : total - empty_n;
  const bool passed = a.list_empty || empty_n == 0;

  auto o = outcome(passed ? OutcomeStatus::Applied : OutcomeStatus::Failed,
                   fmt::format("{}: {} total slots, {} filled, {} empty \u2014 {}", a.file, total, filled, empty_n,
                               passed ? "ok" : "lint_failed"))
               .with_data(Json{{"empty_count", empty_n},
                               {"empty_names", std::move(names)},
                               {"file", a.file},
                               {"filled_slots", filled},
                               {"legacy_count", legacy},
                               {"total_slots", total}});
  if (legacy > 0)
    o.warnings.push_back(
        fmt::format("{} legacy slot(s) without envelope wrapper \u2014 run dalm-fill expand to migrate", legacy));
  tevo_core::emit_outcome(o, common);
  return passed ? 0 : kEmptySlots;
}

int lint_db(const TevoConfig& cfg, const CommonArgs& common) {
  const std::string db_path = tevo_core::display(cfg.db_path);
  if (common.explain) {
    auto o = outcome(OutcomeStatus::Planned, "Would check TEVO database health");
    o.explain =
        std::vector<std::string>{"1. Open database: " + db_path,
                                 "2. Check table existence: counters, artifact_registry, execution_log, slot_fill_log",
                                 "3. Count rows in each table", "4. Report health status"};
    return tevo_core::emit_outcome(o, common);
  }
  if (common.dry_run) {
    auto o = outcome(OutcomeStatus::Planned, "Dry-run: would check DB at " + db_path)
                 .with_data(Json{{"db_path", db_path}, {"dry_run", true}});
    return tevo_core::emit_outcome(o, common);
  }
  auto db = tevo_db::TevoDb::open(cfg.db_path);
  if (!db) {
    return tevo_core::emit_failed(kTool, fmt::format("Cannot open DB at '{}': {}", db_path, db.error().outermost()),
                                  common);
  }
  auto o = outcome(OutcomeStatus::Applied, "");
  Json tables = Json::object();
  bool all = true;
  for (const char* table : kTables) {
    TableCheck c = check_table(*db, table);
    all = all && c.ok;
    o = std::move(o).with_check(fmt::format("table_{}", table), c.ok, std::move(c.detail));
    tables[table] = std::move(c.member);
  }
  if (all) {
    o.summary = fmt::format("DB health check: all OK \u2014 {}", db_path);
  } else {
    o.summary = "DB health check: some tables missing";
    o.status = OutcomeStatus::Failed;
  }
  o = std::move(o).with_data(Json{{"db_path", db_path}, {"tables", std::move(tables)}});
  return tevo_core::emit_outcome(o, common);
}

}  // namespace tevo_lint

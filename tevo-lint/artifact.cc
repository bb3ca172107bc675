/*
 * Lints one document for empty slots. lint_artifact reads the file as text, and lint_text counts
 * its slots and lists the empty ones. The result is emitted as one outcome carrying the counts,
 * the empty slots' names and, when needed, a legacy warning. --explain and --dry-run stop in
 * emit_plan before the file is read. Running out of memory while scanning is reported like an
 * unreadable file, with the ENOMEM message.
 */
#include "artifact.h"

#include "tevo_core/document.h"
#include "tevo_core/files.h"
#include "tevo_core/finish.h"
#include "tevo_core/json_read.h"
#include "tevo_core/outcome.h"
#include "tevo_core/slots.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tevo_lint {

using tevo_core::CommandOutcome;
using tevo_core::Json;
using tevo_core::OutcomeStatus;

namespace {

// The figures of one document.
struct Lint {
  tevo_core::SlotCounts counts;
  // Counts only empty slots marked legacy, since it is summed in the loop over list_empty; filled
  // legacy slots are not included.
  std::uint64_t legacy = 0;
  Json names = Json::array();  // of the empty slots, in line order
};

// The document's figures; none when its slots take more memory than there is.
std::optional<Lint> lint_text(const std::string& text) {
  Lint l;
  auto counts = tevo_core::count_slots(text);
  // A count that fails for lack of memory gives no figures at all.
  if (!counts) return std::nullopt;
  l.counts = *counts;
  // The loop is guarded because each push_back into names may allocate.
  try {
    for (const auto& s : tevo_core::list_empty(text)) {
      l.legacy += s.legacy ? 1 : 0;
      l.names.push_back(s.name);
    }
  } catch (const std::bad_alloc&) {
    tevo_core::release_json(l.names);  // its destructor would allocate
    return std::nullopt;
  }
  return l;
}

int emit_plan(const Artifact& a, const CommonArgs& common) {
  // --explain takes precedence: with both flags set the numbered plan is printed, not the dry-run
  // outcome.
  if (common.explain) {
    return tevo_core::emit_outcome(
        CommandOutcome::plan(kTool, "Would lint file: " + a.file,
                             {"1. Read file: " + a.file, "2. Find all slot markers with find_slots()",
                              "3. Find empty slots with list_empty()", "4. Report: total, filled, empty, legacy counts",
                              "5. Exit 2 if empty slots found (lint failed)"}),
        common);
  }
  auto o = CommandOutcome::make(kTool, OutcomeStatus::Planned, "Dry-run: would lint " + a.file)
               .with_data(Json{{"dry_run", true}, {"file", a.file}});
  return tevo_core::emit_outcome(o, common);
}

}  // namespace

int lint_artifact(const Artifact& a, const CommonArgs& common) {
  if (common.explain || common.dry_run) return emit_plan(a, common);
  auto unreadable = [&](const std::string& why) {
    tevo_core::emit_failed(kTool, fmt::format("Cannot read file '{}': {}", a.file, why), common);
    return kUnreadable;
  };
  auto text = tevo_core::read_text_file(tevo_core::Path(a.file));
  if (!text) return unreadable(text.error().outermost());
  // A document whose slots take more memory than there is cannot be read either,
  // whichever of the read and the scan meets the limit.
  auto lint = lint_text(*text);
  if (!lint) return unreadable(tevo_core::sys_message(ENOMEM));
  // Bound in the order total, empty, filled; the summary below prints them as total, filled,
  // empty.
  const auto& [total, empty, filled] = lint->counts;
  // For example 5 slots with 2 empty fail with kEmptySlots, unless --list-empty is given, which
  // passes whatever the count.
  const bool passed = a.list_empty || empty == 0;

  auto o = CommandOutcome::make(kTool, passed ? OutcomeStatus::Applied : OutcomeStatus::Failed,
                                fmt::format("{}: {} total slots, {} filled, {} empty \u2014 {}", a.file, total, filled,
                                            empty, passed ? "ok" : "lint_failed"))
               .with_data(Json{{"empty_count", empty},
                               {"empty_names", std::move(lint->names)},
                               {"file", a.file},
                               {"filled_slots", filled},
                               {"legacy_count", lint->legacy},
                               {"total_slots", total}});
  // The warning goes with the outcome whether it passed or failed.
  if (lint->legacy > 0)
    o.warnings.push_back(
        fmt::format("{} legacy slot(s) without envelope wrapper \u2014 run dalm-fill expand to migrate", lint->legacy));
  tevo_core::emit_outcome(o, common);
  return passed ? 0 : kEmptySlots;
}

}  // namespace tevo_lint

#include "list.h"

#include "record.h"
#include "tevo_core/document.h"
#include "tevo_core/error.h"
#include "tevo_core/outcome.h"
#include "tevo_core/slots.h"
#include "tevo_core/text.h"
#include "tevo_core/warn.h"

#include <fmt/format.h>

#include <cerrno>
#include <new>
#include <utility>
#include <vector>

namespace dalm_fill {

using namespace tevo_core;

Result<void> list_empty_slots(const Cli& cli, const TevoConfig& config, const std::string& text,
                              const RunStart& start) {
  std::vector<std::string> empty_names, legacy;
  SlotCounts counts;
  try {
    // the count first, while nothing else is held: each reading parses the whole text
    counts = count_slots(tally_slots(text));
    for (auto& s : tevo_core::list_empty(text)) {
      if (s.legacy) legacy.push_back(s.name);
      empty_names.push_back(std::move(s.name));
    }
  } catch (const std::bad_alloc&) {
    // A document too large to read its slots in the memory at hand is one that cannot be read.
    return fail(fmt::format("cannot read '{}': {}", cli.file, sys_message(ENOMEM)), Cause::OutOfMemory);
  }
  if (!legacy.empty())
    warn_line(
        fmt::format("warning: {} slot(s) without envelope wrapper (legacy): {}", legacy.size(), join(legacy, ", ")));
  auto o = CommandOutcome::make("dalm-fill list-empty", OutcomeStatus::Applied,
                                fmt::format("{} empty slot(s)", counts.empty));
  // built for the JSON form only, and released without allocating should memory run out
  auto data = [&] {
    Json d = Json::object();
    ReleaseOnThrow keep(d);
    Json& empty = d["empty"];
    empty = std::move(empty_names);
    d["file"] = cli.file;
    d["filled"] = counts.filled;
    Json& legacy_names = d["legacy"];
    legacy_names = std::move(legacy);
    d["total"] = counts.total;
    return d;
  };
  emit_outcome(std::move(o), data, cli.common);
  record(config, "list-empty", cli, start, nullptr);
  return {};
}

}  // namespace dalm_fill

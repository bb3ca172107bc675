#include "list.h"

#include "record.h"
#include "tevo_core/error.h"
#include "tevo_core/outcome.h"
#include "tevo_core/slots.h"
#include "tevo_core/warn.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

namespace dalm_fill {

using namespace tevo_core;

Result<void> list_empty_slots(const Cli& cli, const TevoConfig& config, const std::string& text,
                              const RunStart& start) {
  std::vector<std::string> empty_names, legacy;
  std::uint64_t total = 0;
  try {
    // the count first, while nothing else is held: each reading parses the whole text
    total = tally_slots(text).outside_code;
    for (auto& s : tevo_core::list_empty(text)) {
      if (s.legacy) legacy.push_back(s.name);
      empty_names.push_back(std::move(s.name));
    }
  } catch (const std::bad_alloc&) {
    // A document too large to read its slots in the memory at hand is one that cannot be read.
    return fail(fmt::format("cannot read '{}': {}", cli.file, sys_message(ENOMEM)));
  }
  const std::uint64_t count = empty_names.size();
  const std::uint64_t filled = total > count ? total - count : 0;
  if (!legacy.empty())
    warn_line(fmt::format("warning: {} slot(s) without envelope wrapper (legacy): {}", legacy.size(),
                          fmt::join(legacy, ", ")));
  auto o = CommandOutcome::make("dalm-fill list-empty", OutcomeStatus::Applied, fmt::format("{} empty slot(s)", count));
  // built for the JSON form only, and released without allocating should memory run out
  auto data = [&] {
    Json d = Json::object();
    ReleaseOnThrow keep(d);
    Json& empty = d["empty"];
    empty = std::move(empty_names);
    d["file"] = cli.file;
    d["filled"] = filled;
    Json& legacy_names = d["legacy"];
    legacy_names = std::move(legacy);
    d["total"] = total;
    return d;
  };
  emit_outcome(std::move(o), data, cli.common);
  record(config, "list-empty", cli, start, nullptr);
  return {};
}

}  // namespace dalm_fill

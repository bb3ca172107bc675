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
    for (auto& s : tevo_core::list_empty(text)) {
      if (s.legacy) legacy.push_back(s.name);
      empty_names.push_back(std::move(s.name));
    }
    for (const auto& s : find_slots(text))
      if (!s.in_code_block) ++total;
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
  o = std::move(o).with_data(Json{
      {"empty", std::move(empty_names)}, {"file", cli.file}, {"filled", filled}, {"legacy", legacy}, {"total", total}});
  emit_outcome(o, cli.common);
  record(config, "list-empty", cli, start, nullptr);
  return {};
}

}  // namespace dalm_fill

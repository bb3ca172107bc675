#include "list.h"

#include "record.h"
#include "tevo_core/document.h"
#include "tevo_core/outcome.h"
#include "tevo_core/slots.h"
#include "tevo_core/warn.h"

#include <fmt/format.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace dalm_fill {

using namespace tevo_core;

void list_empty_slots(const Cli& cli, const TevoConfig& config, const std::string& text, const RunStart& start) {
  std::vector<std::string> empty_names, legacy;
  for (auto& s : tevo_core::list_empty(text)) {
    if (s.legacy) legacy.push_back(s.name);
    empty_names.push_back(std::move(s.name));
  }
  const SlotCounts counts = count_slots(text);
  const std::uint64_t total = counts.total;
  const std::uint64_t count = empty_names.size();
  const std::uint64_t filled = counts.filled;
  if (!legacy.empty())
    warn_line(fmt::format("warning: {} slot(s) without envelope wrapper (legacy): {}", legacy.size(),
                          fmt::join(legacy, ", ")));
  auto o = CommandOutcome::make("dalm-fill list-empty", OutcomeStatus::Applied, fmt::format("{} empty slot(s)", count));
  o = std::move(o).with_data(Json{
      {"empty", std::move(empty_names)}, {"file", cli.file}, {"filled", filled}, {"legacy", legacy}, {"total", total}});
  emit_outcome(o, cli.common);
  record_execution(config, "list-empty", cli, start, nullptr);
}

}  // namespace dalm_fill

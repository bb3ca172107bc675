/*
 * Formats the plan's variables line as name=value entries in Variables' iteration order, e.g.
 * "variables: date=D, target_env=prod, title=T".
 */
#include "plan.h"

#include "tevo_core/text.h"

#include <vector>

namespace dalm_init {

std::string variables_line(const tevo_core::Variables& variables) {
  std::vector<std::string> entries;
  entries.reserve(variables.size());
  for (const auto& [name, value] : variables) entries.push_back(name + "=" + value);
  return "variables: " + tevo_core::join(entries, ", ");
}

}  // namespace dalm_init

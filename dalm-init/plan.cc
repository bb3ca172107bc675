#include "plan.h"

namespace dalm_init {

std::string variables_line(const std::map<std::string, std::string>& variables) {
  std::string out = "variables: ";
  bool first = true;
  for (const auto& [name, value] : variables) {
    if (!first) out += ", ";
    first = false;
    out += name + "=" + value;
  }
  return out;
}

}  // namespace dalm_init

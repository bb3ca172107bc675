#include "shared.h"

#include "cli.h"
#include "tevo_core/finish.h"

namespace dalm_init {

using namespace tevo_core;

Error emit_failed(const CommonArgs& common, const std::string& message) {
  tevo_core::emit_failed(kTool, message, common);
  return Error(message);
}

Result<std::vector<std::pair<std::string, std::string>>> parse_pairs(const std::vector<std::string>& flat,
                                                                     std::string_view option) {
  // An odd word count fails; e.g. "--var" with {"a", "1", "b"} gives "--var expects NAME VALUE
  // pairs".
  if (flat.size() % 2 != 0) return fail(std::string(option) + " expects NAME VALUE pairs");
  std::vector<std::pair<std::string, std::string>> out;
  for (std::size_t i = 0; i < flat.size(); i += 2) out.emplace_back(flat[i], flat[i + 1]);
  return out;
}

std::string variables_line(const std::map<std::string, std::string>& variables) {
  std::string out = "variables: ";
  bool first = true;
  for (const auto& [name, value] : variables) {
    // The separator goes before every entry except the first.
    if (!first) out += ", ";
    first = false;
    out += name + "=" + value;
  }
  return out;
}

}  // namespace dalm_init

/*
 * Formats single execution-plan lines as "key: value" text.
 */
#include "tevo_core/plan_lines.h"

#include "tevo_core/version.h"

namespace tevo_core {

std::string plan_enum_line(std::string_view key, std::string_view label) {
  std::string line = std::string(key) + ": " + std::string(label);
  // The key is lowered too, and only ASCII capitals change; all other bytes pass through.
  for (char& c : line)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return line;
}

std::string plan_bool_line(std::string_view key, bool value) {
  return std::string(key) + (value ? ": true" : ": false");
}

std::string plan_tool_version_line() { return std::string("tool_version: ") + kToolVersion; }

}  // namespace tevo_core

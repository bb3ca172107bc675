// Lines of an execution plan that show an enumeration or a switch.
#pragma once

#include <string>
#include <string_view>

namespace tevo_core {

// "{key}: {label}" with the whole line in lower case (ASCII), so that an upper camel
// case label loses its capitals: ("gate_verdict", "NeedsAgentReview") gives
// "gate_verdict: needsagentreview".
std::string plan_enum_line(std::string_view key, std::string_view label);

// "{key}: true" or "{key}: false".
std::string plan_bool_line(std::string_view key, bool value);

// "tool_version: " and the suite's version.
std::string plan_tool_version_line();

}  // namespace tevo_core

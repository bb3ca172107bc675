// Environment variables as the suite reads them.
#pragma once

#include <optional>
#include <string>

namespace tevo_core {

// The value when the variable exists and is valid UTF-8 (the empty value included).
std::optional<std::string> env_text(const char* name);

// The raw bytes of the variable when it exists, whatever they are.
std::optional<std::string> env_raw(const char* name);

}  // namespace tevo_core

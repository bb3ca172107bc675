// Warning lines on standard error, after whatever standard output already holds.
#pragma once

#include <string_view>

namespace tevo_core {

// Flushes standard output (C and C++ streams), then writes `line` and a line feed to
// standard error in one write. Never fails.
void warn_line(std::string_view line);

}  // namespace tevo_core

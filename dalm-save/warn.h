// One warning line on standard error, after whatever standard output holds.
#pragma once

#include <string_view>

namespace dalm_save {

// Flushes standard output, then writes `line` and a line feed to standard error in one write.
void warn_line(std::string_view line);

}  // namespace dalm_save

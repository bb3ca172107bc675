// Upper-casing by the full Unicode mappings (ß becomes SS), independent of the locale.
#pragma once

#include <string>
#include <string_view>

namespace tevo_core {

// `text` upper-cased character by character; bytes that are not UTF-8 are kept.
std::string to_upper_full(std::string_view text);

}  // namespace tevo_core

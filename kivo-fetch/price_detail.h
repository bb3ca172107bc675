// How the price subcommand shows its ticker list. For price.cc and its test.
#pragma once

#include <string>
#include <vector>

namespace kivo_fetch {

// The ticker list as ["005930", "000660"]: a quotation mark or backslash inside after a
// backslash, \n, \r, \t and \0 as such, every other control character (U+0000 to
// U+001F, U+007F to U+009F) as \u{hex} of its code point.
std::string bracket_list(const std::vector<std::string>& items);

}  // namespace kivo_fetch

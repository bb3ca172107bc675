// File-name slugs of document titles.
#pragma once

#include <string>
#include <string_view>

namespace tevo_core {

// Letters and digits of `title` (Unicode Alphabetic, Nd, Nl, No; ASCII capitals made
// small) with each run of other characters turned into one "-", none at either end,
// then cut to 30 characters. The result never holds "/", "." or a NUL. Throws
// std::bad_alloc when memory runs out (the pattern that tells the kept characters
// included): a slug is whole or not made.
std::string slugify(std::string_view title);

}  // namespace tevo_core

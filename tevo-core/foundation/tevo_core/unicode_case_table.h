// The generated full upper-case table (sorted by code point).
#pragma once

#include <cstddef>

namespace tevo_core::unicode_table {

struct UpperSingle {
  char32_t from;
  char32_t to;
};
struct UpperMulti {
  char32_t from;
  char32_t to[3];  // unused places hold 0
};

extern const UpperSingle kUpperSingles[];
extern const std::size_t kUpperSinglesCount;
extern const UpperMulti kUpperMultis[];
extern const std::size_t kUpperMultisCount;

}  // namespace tevo_core::unicode_table

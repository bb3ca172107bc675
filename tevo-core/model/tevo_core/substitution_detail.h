// What only substitution.cc and its tests reach.
#pragma once

#include "tevo_core/error.h"
#include "tevo_core/substitution.h"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace tevo_core::substitution_detail {

// How many characters the automaton may read, rescans included, before the rest of the
// substitutions are done one by one: `factor` times the text, the names and the values
// inserted, plus `floor`.
struct Budget {
  std::size_t floor = std::size_t{1} << 20;
  std::size_t factor = 8;
};

// How much work one render may do, counted as substitution.h says: `factor` times the
// text, the names and the values (each value once, as given), plus `floor`.
struct WorkBound {
  std::size_t floor = std::size_t{16} << 20;
  std::size_t factor = 64;
};

// substitute_in_order within another budget (a small one sends the rest of the
// substitutions one by one early; the result is the same whatever the budget) and
// another work bound. `spent`, when given, receives the work counted up to where the
// render ended: the whole render's below the bound; past it, up to the step that went
// past (a character read, a value spliced, a pass over the text, a block of a
// placeholder compared, a copy of the text).
Result<std::string> substitute_in_order(std::string_view text, std::span<const Substitution> substitutions,
                                        Budget budget, WorkBound bound = {}, std::size_t* spent = nullptr);

}  // namespace tevo_core::substitution_detail

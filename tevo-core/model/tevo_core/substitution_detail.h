// What only substitution.cc and its tests reach.
#pragma once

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

// substitute_in_order within another budget (a small one sends the rest of the
// substitutions one by one early); the result is the same whatever the budget.
std::string substitute_in_order(std::string_view text, std::span<const Substitution> substitutions, Budget budget);

}  // namespace tevo_core::substitution_detail

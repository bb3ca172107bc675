// Number texts from the shortest round-trip digits of a double.
#pragma once

#include <string>

namespace tevo_core {

enum class FloatStyle {
  // Fixed for decimal exponents -5..15 with ".0" on whole values, else "d.ddde+N" / "d.ddde-N".
  FieldText,
  // As FieldText but the exponent carries no "+" ("1e16"); non-finite values give "null".
  JsonFloat,
  // Always fixed, no ".0" on whole values; "NaN", "inf", "-inf"; -0.0 gives "0".
  Display,
};

// The text of `v` in the given style.
std::string format_double(double v, FloatStyle style);

}  // namespace tevo_core

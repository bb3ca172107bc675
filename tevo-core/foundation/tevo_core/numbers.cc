/*
 * Builds number texts from the shortest round-trip digits of a double. shortest_digits gets a
 * digit string and the exponent of its first digit. fixed_from places the decimal point in those
 * digits. format_double handles non-finite values, sign and zero, then chooses fixed or exponent
 * form by style and exponent range.
 */
#include "tevo_core/numbers.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace tevo_core {

namespace {

// Shortest round-trip digits of |v| (no dot) and the decimal exponent of the first digit.
void shortest_digits(double v, std::string& digits, int& exp10) {
  char buf[64];
  // Scientific form without a precision is the shortest text that reads back to the same value:
  // 1.25e17 gives "1.25e+17".
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
  auto e = s.find('e');
  std::string_view mant = s.substr(0, e);
  // atoi accepts the sign and leading zeros: "+17" gives 17 and "-07" gives -7.
  exp10 = std::atoi(std::string(s.substr(e + 1)).c_str());
  digits.clear();
  for (char c : mant)
    if (c != '.') digits += c;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
}

std::string fixed_from(const std::string& digits, int exp10, bool whole_suffix) {
  std::string out;
  const int n = static_cast<int>(digits.size());
  if (exp10 >= 0) {
    // Digits "1" at exponent 15 are padded with 15 zeros, and ".0" is added when whole_suffix is
    // set.
    if (n <= exp10 + 1) {
      out = digits + std::string(static_cast<std::size_t>(exp10 + 1 - n), '0');
      if (whole_suffix) out += ".0";
    } else {
      // Digits "15" at exponent 0 give "1.5".
      out = digits.substr(0, static_cast<std::size_t>(exp10 + 1)) + "." +
            digits.substr(static_cast<std::size_t>(exp10 + 1));
    }
  } else {
    // Digits "1" at exponent -5 give "0." followed by four zeros and "1", which is "0.00001".
    out = "0." + std::string(static_cast<std::size_t>(-exp10 - 1), '0') + digits;
  }
  return out;
}

}  // namespace

std::string format_double(double v, FloatStyle style) {
  if (!std::isfinite(v)) {
    if (style == FloatStyle::JsonFloat) return "null";
    if (std::isnan(v)) return "NaN";
    return v < 0 ? "-inf" : "inf";
  }
  // FieldText and JsonFloat keep the sign of -0.0 ("-0.0"), but Display drops it.
  const bool negative = std::signbit(v) && !(style == FloatStyle::Display && v == 0.0);
  std::string digits;
  int exp10 = 0;
  if (v == 0.0) {
    digits = "0";
  } else {
    shortest_digits(v, digits, exp10);
  }
  std::string body;
  if (style == FloatStyle::Display) {
    body = fixed_from(digits, exp10, false);
  } else if (exp10 >= -5 && exp10 <= 15) {
    body = fixed_from(digits, exp10, true);
  } else {
    // Digits "125" at exponent 17 give "1.25e17"; FieldText alone inserts "+", while to_string
    // supplies the "-" of a negative exponent.
    body = digits.substr(0, 1);
    if (digits.size() > 1) body += "." + digits.substr(1);
    body += "e";
    if (exp10 >= 0 && style == FloatStyle::FieldText) body += "+";
    body += std::to_string(exp10);
  }
  return negative ? "-" + body : body;
}

}  // namespace tevo_core

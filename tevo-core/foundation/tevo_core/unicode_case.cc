/*
 * Upper-cases UTF-8 text one code point at a time. ASCII letters are shifted by 32. Other code
 * points are looked up by binary search, first in the sorted one-to-many table and then in the
 * one-to-one table, and a code point found in neither is copied unchanged.
 */
#include "tevo_core/unicode_case.h"

#include "tevo_core/text.h"
#include "tevo_core/unicode_case_table.h"

#include <algorithm>

namespace tevo_core {

std::string to_upper_full(std::string_view text) {
  using namespace unicode_table;
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    auto cp = decode_utf8(text, pos);
    // Bytes the decoder could not read are copied as they are, from start up to where it left pos.
    if (!cp) {
      out.append(text.substr(start, pos - start));
      continue;
    }
    if (*cp < 0x80) {
      out += (*cp >= 'a' && *cp <= 'z') ? static_cast<char>(*cp - 32) : static_cast<char>(*cp);
      continue;
    }
    const auto* multi_end = kUpperMultis + kUpperMultisCount;
    const auto* m =
        std::lower_bound(kUpperMultis, multi_end, *cp, [](const UpperMulti& e, char32_t c) { return e.from < c; });
    // A one-to-many mapping wins over a one-to-one mapping. Its zero padding is skipped.
    if (m != multi_end && m->from == *cp) {
      for (char32_t t : m->to)
        if (t) append_utf8(out, t);
      continue;
    }
    const auto* single_end = kUpperSingles + kUpperSinglesCount;
    const auto* s =
        std::lower_bound(kUpperSingles, single_end, *cp, [](const UpperSingle& e, char32_t c) { return e.from < c; });
    append_utf8(out, (s != single_end && s->from == *cp) ? s->to : *cp);
  }
  return out;
}

}  // namespace tevo_core

// Every match of a pattern in a subject, for the tests that compare a scan with the
// engine's own search.
#pragma once

#include "tevo_core/error.h"
#include "tevo_core/regex.h"

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

namespace tevo_testing {

// Every match of `re` in `subject`, leftmost first and not overlapping (an empty match
// moves on by one character); the first error of a search, as RegexMatcher::find gives it.
inline tevo_core::Result<std::vector<tevo_core::RegexMatch>> find_all(const tevo_core::Regex& re,
                                                                      std::string_view subject) {
  tevo_core::RegexMatcher matcher(re);
  std::vector<tevo_core::RegexMatch> all;
  std::size_t pos = 0;
  while (pos <= subject.size()) {
    auto m = matcher.find(subject, pos);
    if (!m) return std::unexpected(std::move(m.error()));
    if (!*m) break;
    const tevo_core::RegexSpan w = (*m)->whole();
    all.push_back(std::move(**m));
    if (w.end != w.start) {
      pos = w.end;
      continue;
    }
    if (w.end >= subject.size()) break;
    pos = w.end + 1;  // past one UTF-8 character, or one byte that starts none
    while (pos < subject.size() && (static_cast<unsigned char>(subject[pos]) & 0xC0) == 0x80) ++pos;
  }
  return all;
}

}  // namespace tevo_testing

#include "tevo_core/slug.h"

#include <gtest/gtest.h>

namespace tevo_core {
namespace {

TEST(Slugify, KeepsLettersAndDigitsJoinedByOneDash) {
  struct Case {
    std::string title, slug;
  };
  const Case cases[] = {
      {"Fix login timeout!", "fix-login-timeout"},
      {"--Q3: Review, (final)!", "q3-review-final"},
      {"AR for WO-007", "ar-for-wo-007"},
      {"\xEC\xA3\xBC\xEA\xB0\x84 \xEB\xB3\xB4\xEA\xB3\xA0", "\xEC\xA3\xBC\xEA\xB0\x84-\xEB\xB3\xB4\xEA\xB3\xA0"},
      {"\xC3\x89t\xC3\xA9", "\xC3\x89t\xC3\xA9"},                              // only ASCII capitals are made small
      {"x\xC2\xB2 \xE2\x85\xA0 \xC2\xBD", "x\xC2\xB2-\xE2\x85\xA0-\xC2\xBD"},  // No, Nl kept
      {"a\xCD\x85"
       "b",
       "a\xCD\x85"
       "b"},  // U+0345 is Alphabetic
      {"a\xCC\x81"
       "b",
       "a-b"},  // U+0301 is a mark, not Alphabetic
      {"a_b.c/d", "a-b-c-d"},
      {"../../etc", "etc"},
      {"?!", ""},
      {"", ""},
      {"a\xFF"
       "b",
       "a-b"},  // stray bytes separate
      {std::string(29, 'a') + " b", std::string(29, 'a') + "-"},
      {std::string(40, 'z'), std::string(30, 'z')},
      {std::string(31, ' ') + "\xED\x95\x9C" + std::string(40, 'b'),
       "\xED\x95\x9C" + std::string(29, 'b')},  // the cut counts characters
  };
  for (const auto& c : cases) EXPECT_EQ(slugify(c.title), c.slug) << c.title;
}

}  // namespace
}  // namespace tevo_core

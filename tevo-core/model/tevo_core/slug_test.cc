#include "tevo_core/slug.h"

#include "testing/failing_allocator.h"

#include <gtest/gtest.h>

#include <new>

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

// A slug is made whole or not at all: running out of memory at any allocation (the
// pattern of the kept characters, its match data, its matches) throws std::bad_alloc,
// and never drops a character the slug keeps.
TEST(Slugify, RunningOutOfMemoryNeverDropsACharacter) {
  if (auto why = tevo_testing::failing_allocator_unusable(); !why.empty()) GTEST_SKIP() << why;
  const std::string title = "\xEC\xA3\xBC\xEA\xB0\x84 r\xC3\xA9sum\xC3\xA9 \xC2\xBD";
  const std::string whole = "\xEC\xA3\xBC\xEA\xB0\x84-r\xC3\xA9sum\xC3\xA9-\xC2\xBD";
  enum class Ended { Whole, OutOfMemory, Other };
  const auto ends = tevo_testing::each_allocation_failing([&] {
    try {
      return slugify(title) == whole ? Ended::Whole : Ended::Other;
    } catch (const std::bad_alloc&) {
      return Ended::OutOfMemory;
    }
  });
  ASSERT_GT(ends.size(), 1u);
  EXPECT_EQ(ends.back(), Ended::Whole);
  for (std::size_t n = 0; n + 1 < ends.size(); ++n) EXPECT_EQ(ends[n], Ended::OutOfMemory) << "allocation " << n + 1;
}

}  // namespace
}  // namespace tevo_core

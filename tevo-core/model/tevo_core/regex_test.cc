#include "tevo_core/regex.h"

#include <gtest/gtest.h>

#include <string>

namespace tevo_core {
namespace {

TEST(Regex, GroupsTellAbsentFromEmpty) {
  auto re = Regex::compile("a(b)?(c*)");
  ASSERT_TRUE(re);
  auto m = re->find("xa");
  ASSERT_TRUE(m && *m);
  EXPECT_EQ((*m)->whole(), (RegexSpan{1, 2}));
  EXPECT_FALSE((*m)->group("xa", 1));
  EXPECT_EQ((*m)->group("xa", 2), "");
}

TEST(Regex, FindAllIsLeftmostAndNonOverlapping) {
  auto re = Regex::compile("aa|x*");
  ASSERT_TRUE(re);
  auto all = re->find_all("aaab");
  ASSERT_TRUE(all);
  std::vector<RegexSpan> spans;
  for (const auto& m : *all) spans.push_back(m.whole());
  // "aa", then an empty match at 2, at 3 and at the end.
  EXPECT_EQ(spans, (std::vector<RegexSpan>{{0, 2}, {2, 2}, {3, 3}, {4, 4}}));
}

TEST(Regex, UnicodeAndInvalidSubjects) {
  auto re = Regex::compile("^\\p{Alphabetic}+\\z");
  ASSERT_TRUE(re);
  EXPECT_TRUE(*re->find("\xEC\x9A\x94\xEC\x95\xBD"));  // Hangul
  EXPECT_FALSE(*re->find("ab\n"));                     // \z does not stop before a final LF
  auto dot = Regex::compile("a.b");
  ASSERT_TRUE(dot);
  auto bad = dot->find(
      "a\xFF"
      "b");  // no match crosses an invalid byte, and none is an error
  ASSERT_TRUE(bad);
  EXPECT_FALSE(*bad);
}

TEST(Regex, CompileErrorsAndLimitsAreErrors) {
  auto bad = Regex::compile("a(");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().outermost(), "missing closing parenthesis at offset 2");

  auto slow = Regex::compile("(a*)*b");
  ASSERT_TRUE(slow);
  auto r = slow->find(std::string(40, 'a') + "!b");
  ASSERT_FALSE(r);  // a limit hit is never "no match"
  EXPECT_NE(r.error().outermost().find("limit"), std::string::npos) << r.error().outermost();
}

}  // namespace
}  // namespace tevo_core

#include "tevo_core/regex.h"

#include "testing/failing_allocator.h"
#include "testing/regex_matches.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace tevo_core {
namespace {

using tevo_testing::find_all;

TEST(Regex, GroupsTellAbsentFromEmpty) {
  auto re = Regex::compile("a(b)?(c*)");
  ASSERT_TRUE(re);
  auto m = RegexMatcher(*re).find("xa");
  ASSERT_TRUE(m && *m);
  EXPECT_EQ((*m)->whole(), (RegexSpan{1, 2}));
  EXPECT_FALSE((*m)->group("xa", 1));
  EXPECT_EQ((*m)->group("xa", 2), "");
}

TEST(Regex, FindAllIsLeftmostAndNonOverlapping) {
  auto re = Regex::compile("aa|x*");
  ASSERT_TRUE(re);
  auto all = find_all(*re, "aaab");
  ASSERT_TRUE(all);
  std::vector<RegexSpan> spans;
  for (const auto& m : *all) spans.push_back(m.whole());
  // "aa", then an empty match at 2, at 3 and at the end.
  EXPECT_EQ(spans, (std::vector<RegexSpan>{{0, 2}, {2, 2}, {3, 3}, {4, 4}}));
}

TEST(Regex, UnicodeAndInvalidSubjects) {
  auto re = Regex::compile("^\\p{Alphabetic}+\\z");
  ASSERT_TRUE(re);
  EXPECT_TRUE(*RegexMatcher(*re).find("\xEC\x9A\x94\xEC\x95\xBD"));  // Hangul
  EXPECT_FALSE(*RegexMatcher(*re).find("ab\n"));                     // \z does not stop before a final LF
  auto dot = Regex::compile("a.b");
  ASSERT_TRUE(dot);
  auto bad = RegexMatcher(*dot).find(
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
  auto r = RegexMatcher(*slow).find(std::string(40, 'a') + "!b");
  ASSERT_FALSE(r);  // a limit hit is never "no match"
  EXPECT_NE(r.error().outermost().find("limit"), std::string::npos) << r.error().outermost();
}

// Running out of memory at any allocation of a compile, a matcher or a match (the
// engine's heap, its match context and match data, the groups) is its own cause: never
// an engine error of another kind, and never "no match".
TEST(Regex, RunningOutOfMemoryIsItsOwnCauseNeverNoMatch) {
  if (auto why = tevo_testing::failing_allocator_unusable(); !why.empty()) GTEST_SKIP() << why;
  enum class Ended { Matched, OutOfMemory, Other };
  const auto ended = [](const Error& e) { return is_out_of_memory(e) ? Ended::OutOfMemory : Ended::Other; };
  const std::string subject = std::string(64, 'x') + "ab";
  const auto ends = tevo_testing::each_allocation_failing([&] {
    auto re = Regex::compile("(a)(b)?");
    if (!re) return ended(re.error());
    RegexMatcher matcher(*re);
    auto hit = matcher.find(subject);
    if (!hit) return ended(hit.error());
    return *hit && (*hit)->groups[2] == RegexSpan{65, 66} ? Ended::Matched : Ended::Other;
  });
  ASSERT_GT(ends.size(), 4u);
  EXPECT_EQ(ends.back(), Ended::Matched);
  for (std::size_t n = 0; n + 1 < ends.size(); ++n) EXPECT_EQ(ends[n], Ended::OutOfMemory) << "allocation " << n + 1;
}

// Machine code is compiled on the first large subject while other threads match
// small and large ones with the same pattern; every run finds what the interpreter finds.
TEST(Regex, MachineCodeAndInterpreterFindTheSame) {
  const std::string pattern = R"(\{\{(\w+):\s*([^}]*)\}\})";
  auto interpreted = Regex::compile(pattern);
  auto jit = Regex::compile(pattern, /*jit=*/true);
  ASSERT_TRUE(interpreted && jit);
  std::string large;
  for (int i = 0; large.size() < 200 * 1024; ++i) large += "text {{AGENT" + std::to_string(i % 7) + ": v}} and more ";
  const std::string small = "a {{X: 1}} b {{Y:}} c";
  const auto spans = [](const Result<std::vector<RegexMatch>>& r) {
    std::vector<std::vector<std::optional<RegexSpan>>> out;
    for (const auto& m : *r) out.push_back(m.groups);
    return out;
  };
  const auto want_large = spans(find_all(*interpreted, large));
  const auto want_small = spans(find_all(*interpreted, small));
  ASSERT_GT(want_large.size(), 1000u);
  std::vector<std::thread> threads;
  std::vector<int> wrong(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 3; ++i) {
        const bool big = (t + i) % 2 == 0;
        auto r = find_all(*jit, big ? large : small);
        if (!r || spans(r) != (big ? want_large : want_small)) ++wrong[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, std::vector<int>(8, 0));
}

}  // namespace
}  // namespace tevo_core

#include "tevo_core/text.h"

#include <gtest/gtest.h>

namespace tevo_core {
namespace {

TEST(Utf8, ValidityAndLossyReplacement) {
  struct Case {
    std::string in;
    bool valid;
    std::string lossy;
  };
  const Case cases[] = {
      {"plain", true, "plain"},
      {"\xED\x95\x9C", true, "\xED\x95\x9C"},                                           // Hangul syllable
      {"a\xF0\x9F\x98", false, "a\xEF\xBF\xBD"},                                        // truncated 4-byte: one U+FFFD
      {"\xC0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // overlong NUL: two
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // surrogate
      {"\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {"x\xFFy", false, "x\xEF\xBF\xBDy"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valid_utf8(c.in), c.valid) << c.in;
    EXPECT_EQ(lossy_utf8(c.in), c.lossy) << c.in;
  }
}

TEST(Join, SeparatorBetweenEveryTwoItems) {
  using V = std::vector<std::string>;
  EXPECT_EQ(join(V{}, ", "), "");
  EXPECT_EQ(join(V{"a"}, ", "), "a");
  EXPECT_EQ(join(V{"a", "b", "c"}, "; "), "a; b; c");
  EXPECT_EQ(join(V{"", "a", ""}, ", "), ", a, ");  // empty items keep their separators
}

TEST(WhiteSpace, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_ws("\t\xE3\x80\x80 x y\xC2\xA0\n"), "x y");  // ideographic space, NBSP
  EXPECT_EQ(trim_ws("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");       // zero width space is not white space
  EXPECT_EQ(trim_ws("\xE1\xA0\x8E"), "\xE1\xA0\x8E");         // U+180E is not white space
  EXPECT_TRUE(is_blank(" \xE2\x80\xA8\r\n"));
  EXPECT_FALSE(is_blank(" . "));
  EXPECT_TRUE(is_blank(""));
}

}  // namespace
}  // namespace tevo_core

/*
 * Checks to_upper_full on plain ASCII, characters that expand into two letters, accented letters
 * that map one to one, and text without case.
 */
#include "tevo_core/unicode_case.h"

#include <gtest/gtest.h>

namespace tevo_core {
namespace {

TEST(UnicodeCase, FullUpperCaseMappings) {
  EXPECT_EQ(to_upper_full("ca"), "CA");
  // The literal is split because e is a hex digit and would otherwise extend the escape before it.
  EXPECT_EQ(to_upper_full("stra\xC3\x9F"
                          "e"),
            "STRASSE");                                                // ß
  EXPECT_EQ(to_upper_full("\xEF\xAC\x81x"), "FIX");                    // ﬁ ligature
  EXPECT_EQ(to_upper_full("\xC3\xA9t\xC3\xA9"), "\xC3\x89T\xC3\x89");  // été
  EXPECT_EQ(to_upper_full("\xED\x95\x9C-1"), "\xED\x95\x9C-1");        // Hangul has no case
}

}  // namespace
}  // namespace tevo_core

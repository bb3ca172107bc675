#include "fetch_setup.h"

#include <gtest/gtest.h>

namespace kivo_fetch {
namespace {

TEST(MaskKey, FirstFourBytesOnACharacterBoundary) {
  EXPECT_EQ(mask_key("abcdefgh"), "abcd***");
  EXPECT_EQ(mask_key("abcd"), "***");
  EXPECT_EQ(mask_key(""), "***");
  EXPECT_EQ(mask_key("ab한cdef"), "ab***");   // 한 takes bytes 3 to 5
  EXPECT_EQ(mask_key("a한bcdef"), "a한***");  // ends at byte 4
}

}  // namespace
}  // namespace kivo_fetch

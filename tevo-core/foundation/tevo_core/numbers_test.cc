/*
 * Tests format_double with one table that checks each value in all three styles. The rows cover
 * whole values, negative zero, both edges of the fixed range (1e15 against 1e16, 1e-5 against
 * 1e-7) and negatives. Two non-finite cases follow the table.
 */
#include "tevo_core/numbers.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tevo_core {
namespace {

TEST(Numbers, FloatStyles) {
  struct Case {
    double v;
    const char* field;
    const char* json;
    const char* display;
  };
  const Case cases[] = {
      {1.0, "1.0", "1.0", "1"},
      {1.5, "1.5", "1.5", "1.5"},
      {-0.0, "-0.0", "-0.0", "0"},
      {1e15, "1000000000000000.0", "1000000000000000.0", "1000000000000000"},
      {1e16, "1e+16", "1e16", "10000000000000000"},
      {1.25e17, "1.25e+17", "1.25e17", "125000000000000000"},
      {1e-5, "0.00001", "0.00001", "0.00001"},
      {1e-7, "1e-7", "1e-7", "0.0000001"},
      {0.1, "0.1", "0.1", "0.1"},
      {-2.5, "-2.5", "-2.5", "-2.5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_double(c.v, FloatStyle::FieldText), c.field);
    EXPECT_EQ(format_double(c.v, FloatStyle::JsonFloat), c.json);
    EXPECT_EQ(format_double(c.v, FloatStyle::Display), c.display);
  }
  // NaN is checked only in JsonFloat and negative infinity only in Display.
  EXPECT_EQ(format_double(std::nan(""), FloatStyle::JsonFloat), "null");
  EXPECT_EQ(format_double(-1.0 / 0.0, FloatStyle::Display), "-inf");
}

}  // namespace
}  // namespace tevo_core

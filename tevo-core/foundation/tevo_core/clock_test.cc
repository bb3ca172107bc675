#include "tevo_core/clock.h"

#include <gtest/gtest.h>

namespace tevo_core {
namespace {

using namespace std::chrono;

SysNanos at(int y, unsigned m, unsigned d, int h, int mi, int s = 0, long ns = 0) {
  return time_point_cast<nanoseconds>(date::sys_days{date::year{y} / m / d} + hours(h) + minutes(mi) + seconds(s)) +
         nanoseconds(ns);
}

TEST(Clock, OperationalDateIsSeoulsDate) {
  EXPECT_EQ(format_ymd(operational_date_at(at(2025, 3, 6, 23, 30))), "2025-03-07");
  EXPECT_EQ(format_ymd(operational_date_at(at(2025, 3, 7, 14, 59))), "2025-03-07");
  EXPECT_EQ(format_ymd(operational_date_at(at(2025, 3, 7, 15, 0))), "2025-03-08");
  EXPECT_EQ(format_yymmdd(operational_date_at(at(2025, 3, 7, 15, 0))), "250308");
  auto dt = operational_datetime_at(at(2025, 3, 7, 15, 30));
  EXPECT_EQ(dt.offset, hours(9));
  EXPECT_EQ(dt.time_of_day, hours(0) + minutes(30));
}

TEST(Clock, Rfc3339FractionUsesFewestExactDigits) {
  EXPECT_EQ(rfc3339_utc(at(2025, 1, 2, 3, 4, 5)), "2025-01-02T03:04:05Z");
  EXPECT_EQ(rfc3339_utc(at(2025, 1, 2, 3, 4, 5, 250000000)), "2025-01-02T03:04:05.250Z");
  EXPECT_EQ(rfc3339_utc(at(2025, 1, 2, 3, 4, 5, 1000)), "2025-01-02T03:04:05.000001Z");
  EXPECT_EQ(rfc3339_utc(at(2025, 1, 2, 3, 4, 5, 7)), "2025-01-02T03:04:05.000000007Z");
  EXPECT_EQ(rfc3339_utc(at(2025, 1, 2, 3, 4, 5, 7), "+00:00"), "2025-01-02T03:04:05.000000007+00:00");
  EXPECT_EQ(rfc3339_utc_seconds(at(2025, 1, 2, 3, 4, 5, 999000000)), "2025-01-02T03:04:05Z");
}

TEST(Clock, Rfc3339Reader) {
  EXPECT_EQ(parse_rfc3339("2025-01-02T03:04:05.25Z").value(), at(2025, 1, 2, 3, 4, 5, 250000000));
  EXPECT_EQ(parse_rfc3339("2025-01-02t12:04:05+09:00").value(), at(2025, 1, 2, 3, 4, 5));
  EXPECT_EQ(parse_rfc3339("2025-01-01T23:04:05-04:00").value(), at(2025, 1, 2, 3, 4, 5));
  for (const char* bad : {"2025-01-02T03:04:60Z", "2025-02-30T00:00:00Z", "2025-01-02 03:04:05Z",
                          "2025-01-02T03:04:05", "2025-01-02T03:04:05.Z", "2025-01-02T03:04:05Zx", ""}) {
    EXPECT_FALSE(parse_rfc3339(bad)) << bad;
  }
}

}  // namespace
}  // namespace tevo_core

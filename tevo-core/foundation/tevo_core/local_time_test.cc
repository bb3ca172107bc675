/*
 * Checks rfc3339_local_at against fixed instants under POSIX TZ strings. WithTz sets each zone for
 * one loop pass and restores the earlier TZ afterwards. The cases cover a zero, a millisecond, a
 * microsecond and a nanosecond fraction, and positive, negative and zero offsets.
 */
#include "tevo_core/local_time.h"

#include "tevo_core/local_time_detail.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace tevo_core {
namespace {

// Sets TZ for one test and puts the old value back.
class WithTz {
 public:
  explicit WithTz(const char* tz) {
    // Copies the old value, since setenv may invalidate the pointer that getenv returned.
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
  }
  ~WithTz() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST(LocalTime, OffsetAndFractionForms) {
  struct Case {
    const char* tz;
    long sec, nsec;
    const char* want;
  } cases[] = {
      {"UTC0", 0, 0, "1970-01-01T00:00:00+00:00"},
      {"ABC+05:30", 0, 120000000, "1969-12-31T18:30:00.120-05:30"},
      {"KST-9", 1700000000, 123456000, "2023-11-15T07:13:20.123456+09:00"},
      {"KST-9", 1700000000, 1, "2023-11-15T07:13:20.000000001+09:00"},
  };
  for (const auto& c : cases) {
    WithTz tz(c.tz);
    struct timespec ts {
      c.sec, c.nsec
    };
    EXPECT_EQ(rfc3339_local_at(ts), c.want) << c.tz;
  }
}

}  // namespace
}  // namespace tevo_core

/*
 * Turns an instant into RFC 3339 text in the local zone. rfc3339_local_now reads the realtime
 * clock and hands it to rfc3339_local_at, which splits it into calendar fields under the TZ rules,
 * adds the shortest exact fraction and appends a signed hh:mm offset.
 */
#include "tevo_core/local_time.h"

#include "tevo_core/local_time_detail.h"

#include <fmt/format.h>

#include <cstdlib>

namespace tevo_core {

std::string rfc3339_local_now() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return rfc3339_local_at(ts);
}

std::string rfc3339_local_at(const struct timespec& ts) {
  ::tzset();
  struct tm tm {};
  const time_t secs = ts.tv_sec;
  // If the local conversion fails, the UTC fields are used instead.
  if (!::localtime_r(&secs, &tm)) ::gmtime_r(&secs, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                tm.tm_hour, tm.tm_min, tm.tm_sec);
  const long ns = ts.tv_nsec;
  if (ns != 0) {
    // 120000000 ns gives ".120", 123456000 gives ".123456" and 1 gives ".000000001".
    if (ns % 1000000 == 0) {
      out += fmt::format(".{:03}", ns / 1000000);
    } else if (ns % 1000 == 0) {
      out += fmt::format(".{:06}", ns / 1000);
    } else {
      out += fmt::format(".{:09}", ns);
    }
  }
  const long off = tm.tm_gmtoff;
  // An offset of -19800 s gives a = 19800, so "-05:30"; zero gives "+00:00".
  const long a = std::labs(off);
  out += fmt::format("{}{:02}:{:02}", off < 0 ? '-' : '+', a / 3600, (a % 3600) / 60);
  return out;
}

}  // namespace tevo_core

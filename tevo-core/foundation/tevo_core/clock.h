// The operational date in Asia/Seoul, RFC 3339 UTC texts, and the run's start instant.
#pragma once

#include "tevo_core/error.h"

#include <date/date.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace tevo_core {

using SysNanos = std::chrono::sys_time<std::chrono::nanoseconds>;
using SteadyTime = std::chrono::steady_clock::time_point;

// The current instant in UTC.
SysNanos now_utc();

// Today's date in Asia/Seoul; `_at` for a given instant. Never fails (a fixed +09:00
// stands in when the zone database cannot be loaded).
date::year_month_day operational_date();
date::year_month_day operational_date_at(SysNanos now);

// An instant as local date and time in Asia/Seoul with its offset.
struct OperationalDateTime {
  date::year_month_day date;
  std::chrono::nanoseconds time_of_day;  // since local midnight
  std::chrono::seconds offset;           // from UTC
};
OperationalDateTime operational_datetime();

// "2025-03-07" and "250307".
std::string format_ymd(const date::year_month_day& d);
std::string format_yymmdd(const date::year_month_day& d);

// RFC 3339 in UTC: fraction left out when zero, else 3, 6 or 9 digits (the fewest
// exact), then `suffix` ("Z" or "+00:00").
std::string rfc3339_utc(SysNanos t, std::string_view suffix = "Z");

// RFC 3339 in UTC with whole seconds and "Z".
std::string rfc3339_utc_seconds(SysNanos t);

// Reads RFC 3339 ("T" or "t", any fraction, "Z", "z" or +hh:mm) and converts to UTC.
Result<SysNanos> parse_rfc3339(std::string_view text);

// Whole milliseconds since `start`.
std::uint64_t elapsed_ms(SteadyTime start);

}  // namespace tevo_core

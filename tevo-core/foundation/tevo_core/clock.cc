/*
 * Computes the operational Asia/Seoul date and time from an offset read out of the zone's compiled
 * file, which is loaded once per process and falls back to +09:00; it then formats dates and RFC
 * 3339 UTC texts and parses RFC 3339 back to UTC nanoseconds. The readings of now are thin
 * wrappers that pass now_utc() to the _at versions, which tests call with a fixed instant.
 * elapsed_ms measures on the steady clock, apart from the wall clock used elsewhere.
 */
#include "tevo_core/clock.h"

#include "tevo_core/clock_detail.h"
#include "tevo_core/files.h"
#include "tevo_core/tzif.h"

#include <fmt/format.h>

#include <cctype>
#include <optional>

namespace tevo_core {

using namespace std::chrono;

SysNanos now_utc() { return time_point_cast<nanoseconds>(system_clock::now()); }

namespace {

// The operational zone's compiled file, read once; empty when it cannot be read.
const std::string& seoul_tzif() {
  // A function-local static is initialised once, even with threads; a failed read stores the empty
  // string, so later calls do not retry and take the fallback offset.
  static const std::string data = [] {
    auto r = read_regular_file("/usr/share/zoneinfo/Asia/Seoul");
    return r ? *r : std::string();
  }();
  return data;
}

}  // namespace

// Only the zone's own file is read: the zone database's loader asserts on a file
// it cannot parse, and the operational time must never fail.
seconds operational_offset_at(std::string_view zone_file, SysNanos now) {
  if (auto off = tzif_offset(zone_file, floor<seconds>(now))) return *off;
  return hours(9);  // the zone's offset since 1988
}

namespace {

seconds seoul_offset(SysNanos now) { return operational_offset_at(seoul_tzif(), now); }

}  // namespace

OperationalDateTime operational_datetime_at(SysNanos now) {
  const seconds off = seoul_offset(now);
  // Shifting the UTC count by the offset makes flooring to days land on local midnight: 15:30 UTC
  // plus nine hours is 00:30 of the next local day, so time_of_day is 30 minutes.
  const auto local = now.time_since_epoch() + off;
  const auto day = date::floor<date::days>(local);
  return {date::year_month_day{date::sys_days{day}}, duration_cast<nanoseconds>(local - day), off};
}

OperationalDateTime operational_datetime() { return operational_datetime_at(now_utc()); }

date::year_month_day operational_date_at(SysNanos now) { return operational_datetime_at(now).date; }

date::year_month_day operational_date() { return operational_date_at(now_utc()); }

std::string format_ymd(const date::year_month_day& d) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                     static_cast<unsigned>(d.day()));
}

std::string format_yymmdd(const date::year_month_day& d) {
  int y = static_cast<int>(d.year()) % 100;
  // The C++ remainder keeps the sign, so a negative year such as -1 gives -1 here and becomes 99.
  if (y < 0) y += 100;
  return fmt::format("{:02}{:02}{:02}", y, static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
}

namespace {

std::string utc_date_time(SysNanos t, nanoseconds& sub) {
  // Flooring, not truncating, keeps instants before 1970 on the right day with a non-negative
  // remainder.
  const auto day = date::floor<date::days>(t);
  const date::year_month_day ymd{day};
  const auto since = t - day;
  const auto secs = floor<seconds>(since);
  sub = since - secs;
  const date::hh_mm_ss<seconds> hms{secs};
  return fmt::format("{}T{:02}:{:02}:{:02}", format_ymd(ymd), hms.hours().count(), hms.minutes().count(),
                     hms.seconds().count());
}

}  // namespace

std::string rfc3339_utc(SysNanos t, std::string_view suffix) {
  nanoseconds sub{};
  std::string out = utc_date_time(t, sub);
  const auto ns = sub.count();
  if (ns != 0) {
    // Zeros are cut only in whole groups of three: 250000000 ns prints .250, 1000 ns prints
    // .000001, and 7 ns needs all nine digits.
    if (ns % 1000000 == 0)
      out += fmt::format(".{:03}", ns / 1000000);
    else if (ns % 1000 == 0)
      out += fmt::format(".{:06}", ns / 1000);
    else
      out += fmt::format(".{:09}", ns);
  }
  out += suffix;
  return out;
}

std::string rfc3339_utc_seconds(SysNanos t) {
  nanoseconds sub{};
  // The fraction is dropped, not rounded, so 05.999 still prints as 05.
  return utc_date_time(t, sub) + "Z";
}

namespace {

std::optional<int> digits(std::string_view s, std::size_t pos, std::size_t n) {
  if (pos + n > s.size()) return std::nullopt;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

}  // namespace

Result<SysNanos> parse_rfc3339(std::string_view s) {
  auto bad = [&] { return fail("invalid RFC 3339 date-time: " + std::string(s)); };
  auto y = digits(s, 0, 4), mo = digits(s, 5, 2), d = digits(s, 8, 2);
  // The length check comes before the indexing, and 20 is the length of the shortest valid text, a
  // date-time ending in Z.
  if (!y || !mo || !d || s.size() < 20 || s[4] != '-' || s[7] != '-') return bad();
  if (s[10] != 'T' && s[10] != 't') return bad();
  auto h = digits(s, 11, 2), mi = digits(s, 14, 2), se = digits(s, 17, 2);
  if (!h || !mi || !se || s[13] != ':' || s[16] != ':') return bad();
  const date::year_month_day ymd{date::year{*y}, date::month{static_cast<unsigned>(*mo)},
                                 date::day{static_cast<unsigned>(*d)}};
  if (!ymd.ok() || *h > 23 || *mi > 59 || *se > 59) return bad();
  std::size_t pos = 19;
  std::int64_t frac_ns = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    // The first fraction digit counts 10^8 ns: .25 gives 2*10^8 + 5*10^7 = 250000000. After nine
    // digits the scale reaches 0, so longer fractions are read but truncated.
    std::int64_t scale = 100000000;
    while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
      frac_ns += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return bad();
  }
  // A zone designator is required; text that ends after the seconds or the fraction fails.
  if (pos >= s.size()) return bad();
  seconds offset{0};
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    auto oh = digits(s, pos + 1, 2), om = digits(s, pos + 4, 2);
    if (!oh || !om || pos + 6 != s.size() || s[pos + 3] != ':' || *oh > 23 || *om > 59) return bad();
    offset = hours(*oh) + minutes(*om);
    if (s[pos] == '-') offset = -offset;
    pos += 6;
  } else {
    return bad();
  }
  if (pos != s.size()) return bad();
  // sys_time<nanoseconds> spans about 1678 to 2261
  if (*y < 1678 || *y > 2261) return bad();
  // The offset is local minus UTC, so subtracting it gives UTC: 12:04:05+09:00 becomes 03:04:05.
  const auto t = date::sys_days{ymd} + hours(*h) + minutes(*mi) + seconds(*se) - offset;
  return time_point_cast<nanoseconds>(t) + nanoseconds(frac_ns);
}

std::uint64_t elapsed_ms(SteadyTime start) {
  auto d = steady_clock::now() - start;
  // A start later than now gives 0 instead of wrapping in the unsigned cast.
  if (d.count() < 0) return 0;
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(d).count());
}

}  // namespace tevo_core

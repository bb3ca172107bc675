/*
 * Tests the clock readings at fixed instants: the Seoul date changing at 15:00 UTC, offsets read
 * from the installed zone file and from damaged copies of it, and the RFC 3339 writer and reader.
 * A last test runs dalm-session in a private mount namespace with a damaged file bound over the
 * system zone file and checks that it succeeds and reports today's date. The helper at builds UTC
 * instants from calendar fields.
 */
#include "tevo_core/clock.h"

#include "testing/testing.h"
#include "tevo_core/clock_detail.h"
#include "tevo_core/paths.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tevo_core {
namespace {

using namespace std::chrono;

SysNanos at(int y, unsigned m, unsigned d, int h, int mi, int s = 0, long ns = 0) {
  return time_point_cast<nanoseconds>(date::sys_days{date::year{y} / m / d} + hours(h) + minutes(mi) + seconds(s)) +
         nanoseconds(ns);
}

// 15:00 UTC is local midnight at +09:00, so 14:59 stays on the same date and 15:00 moves to the
// next.
TEST(Clock, OperationalDateIsSeoulsDate) {
  EXPECT_EQ(format_ymd(operational_date_at(at(2025, 3, 6, 23, 30))), "2025-03-07");
  EXPECT_EQ(format_ymd(operational_date_at(at(2025, 3, 7, 14, 59))), "2025-03-07");
  EXPECT_EQ(format_ymd(operational_date_at(at(2025, 3, 7, 15, 0))), "2025-03-08");
  EXPECT_EQ(format_yymmdd(operational_date_at(at(2025, 3, 7, 15, 0))), "250308");
  auto dt = operational_datetime_at(at(2025, 3, 7, 15, 30));
  EXPECT_EQ(dt.offset, hours(9));
  EXPECT_EQ(dt.time_of_day, hours(0) + minutes(30));
}

// A zone file that does not read gives the fixed +09:00; nothing on the way aborts.
TEST(Clock, ZoneFileThatDoesNotReadGivesTheFixedOffset) {
  // The installed zone file is required, and the first two checks show it is read before the
  // damaged copies must all fall back.
  const std::string seoul = tevo_testing::read_file("/usr/share/zoneinfo/Asia/Seoul");
  ASSERT_FALSE(seoul.empty());
  EXPECT_EQ(operational_offset_at(seoul, at(1987, 7, 1, 0, 0)), hours(10));  // summer time then
  EXPECT_EQ(operational_offset_at(seoul, at(2025, 3, 7, 15, 0)), hours(9));
  std::string huge_counts = seoul;  // every count of the first header set to 0x7fffffff
  for (std::size_t pos = 20; pos < 44; ++pos) huge_counts[pos] = (pos % 4 == 0) ? '\x7f' : '\xff';
  std::string wild_offset = seoul.substr(0, 44);  // version 1, one type of offset 0x7fffffff
  wild_offset[4] = '\0';
  for (std::size_t pos = 20; pos < 44; ++pos) wild_offset[pos] = '\0';
  wild_offset[39] = '\1';
  wild_offset += std::string("\x7f\xff\xff\xff\0\0", 6);
  // Keeps everything up to the newline before the last line and puts another last line in its
  // place.
  std::string long_footer = seoul.substr(0, seoul.rfind('\n', seoul.size() - 2) + 1) + "KST-99999999999999999999999\n";
  // Each copy is damaged differently: empty, plain text, header only, cut in half, altered header
  // counts, a small hand-made file, an overlong last line and all zero bytes; each must give nine
  // hours at both instants.
  const std::string cases[] = {"",          "garbage",   seoul.substr(0, 44), seoul.substr(0, seoul.size() / 2),
                               huge_counts, wild_offset, long_footer,         std::string(4096, '\0')};
  for (const auto& data : cases)
    for (SysNanos t : {at(2025, 3, 7, 15, 0), at(2200, 1, 1, 0, 0)})
      EXPECT_EQ(operational_offset_at(data, t), hours(9)) << data.size();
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
  // Both offsets land on the same UTC instant; the -04:00 case crosses into the next UTC day.
  EXPECT_EQ(parse_rfc3339("2025-01-01T23:04:05-04:00").value(), at(2025, 1, 2, 3, 4, 5));
  // Refused: second 60, a day past the month's end, a space for T, no zone, a dot without digits,
  // trailing text and the empty text.
  for (const char* bad : {"2025-01-02T03:04:60Z", "2025-02-30T00:00:00Z", "2025-01-02 03:04:05Z", "2025-01-02T03:04:05",
                          "2025-01-02T03:04:05.Z", "2025-01-02T03:04:05Zx", ""}) {
    EXPECT_FALSE(parse_rfc3339(bad)) << bad;
  }
}

// The operational time never fails in a program either: a zone file that does not read
// gives +09:00.
// Runs `program` with `args` in a private mount namespace (`ns`) in which `zone_file`
// stands in for the system's Asia/Seoul zone file.
tevo_testing::RunResult run_with_zone_file(const tevo_testing::MountNamespace& ns, const Path& zone_file,
                                           const Path& program, std::vector<std::string> args,
                                           const tevo_testing::Env& env, const Path& cwd) {
  // The namespace command comes first, then a shell whose $0 is sh and $1 the zone file, which it
  // binds over the system path, exiting 99 if that fails; after shift, $@ is the program and its
  // arguments, which it execs.
  std::vector<std::string> words(ns.words.begin() + 1, ns.words.end());
  words.insert(words.end(),
               {"sh", "-c", "mount --bind \"$1\" /usr/share/zoneinfo/Asia/Seoul || exit 99; shift; exec \"$@\"", "sh",
                zone_file.string(), program.string()});
  words.insert(words.end(), args.begin(), args.end());
  return tevo_testing::run(ns.words.front(), words, env, "", cwd);
}

TEST(OperationalTime, ACorruptZoneFileGivesTheFixedOffset) {
  const auto& ns = tevo_testing::private_mount_namespace();
  if (ns.words.empty()) GTEST_SKIP() << "no private mount namespace here: " << ns.unusable;
  const std::string seoul = tevo_testing::read_file("/usr/share/zoneinfo/Asia/Seoul");
  ASSERT_FALSE(seoul.empty());
  // Today's date is taken in process with the real zone file, to compare with the program's
  // report.
  const std::string today = format_yymmdd(operational_date());
  for (const std::string& data : {std::string("garbage"), std::string(), seoul.substr(0, 60)}) {
    tevo_testing::TempDir tmp;
    const Path zone = tmp / "Seoul";
    tevo_testing::write_file(zone, data);
    auto r = run_with_zone_file(ns, zone, tevo_testing::bin_path("dalm-session"), {"--env", "ca", "--json"},
                                tevo_testing::clean_env(tmp.path()), tmp.path());
    // Exit 99 comes from the shell's failed mount, so it means no bind mount is possible here
    // rather than a failing program.
    if (r.exit_code == 99) GTEST_SKIP() << "cannot bind-mount a zone file here: " << r.err;
    ASSERT_EQ(r.exit_code, 0) << data.size() << ": " << r.err;
    auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["status"], "applied") << data.size();
    EXPECT_EQ(j["data"]["date"], today) << data.size();
  }
}

}  // namespace
}  // namespace tevo_core

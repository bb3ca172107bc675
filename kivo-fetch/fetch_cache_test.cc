/*
 * Tests the fetch cache. It runs the freshness rule through a table of boundary cases, then drives
 * FetchCache against a fresh temporary folder for each test: first stores and lookups, replacement
 * by key, damaged and non-regular files, write failures, non-finite numbers, the Seoul day
 * boundary, and two processes storing at once. Tests that could block or that need concurrency run
 * the cache in forked children and judge them by exit status.
 */
#include "fetch_cache.h"

#include "testing/testing.h"
#include "tevo_core/clock_detail.h"
#include "tevo_core/files.h"
#include "tevo_core/json_read.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kivo_fetch {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using date::December;
using tevo_core::OperationalDateTime;
using tevo_testing::read_file;
using tevo_testing::write_file;

// 14 December 2026 is a Monday, used for the weekday rules.
constexpr date::year_month_day kMonday{date::year{2026}, December, date::day{14}};
// 19 December 2026 is the Saturday of the same week.
constexpr date::year_month_day kSaturday{date::year{2026}, December, date::day{19}};

// The offset of nine hours matches Seoul local time.
OperationalDateTime at(date::year_month_day day, nanoseconds time_of_day) { return {day, time_of_day, 9h}; }

// The default collected_at, 00:30 UTC, is 09:30 in Seoul on kMonday. So at 10:00 local the entry
// is 30 minutes old, which is fresh.
PriceResult price(const std::string& ticker, const std::string& collected_at = "2026-12-14T00:30:00+00:00") {
  return {ticker, "삼성전자", 71000, -1500, -2.11, 1, 2, 3, 4, 5, "KRX_OA", collected_at, "0.1.0", "1.0"};
}

// The candle result always has one record. Only the range varies, and the range builds the cache
// key.
OhlcvResult candles(const std::string& from, const std::string& to) {
  return {"005930", "삼성전자", {{"20261214", 1, 2, 3, 4, 5}}, from,    to,
          1,        "KRX_OA",   "2026-12-14T00:30:00+00:00",   "0.1.0", "1.0"};
}

// For the four-hour rule, 10:00 local on Monday is 01:00 UTC, so 21:00 UTC on Sunday is the oldest
// collected_at still fresh.
TEST(Freshness, Rules) {
  struct Case {
    const char* file_date;
    const char* collected_at;
    OperationalDateTime now;
    bool fresh;
  } cases[] = {
      // weekday, 10:00 local = 01:00 UTC: exactly 4 hours old is fresh, a second more is not
      {"2026-12-14", "2026-12-13T21:00:00+00:00", at(kMonday, 10h), true},
      {"2026-12-14", "2026-12-13T20:59:59+00:00", at(kMonday, 10h), false},
      {"2026-12-14", "2026-12-13T20:59:59.999999999+00:00", at(kMonday, 10h), false},
      {"2026-12-14", "2026-12-14T06:00:00+09:00", at(kMonday, 10h), true},  // the instant it denotes
      {"2026-12-14", "2026-12-14T05:59:59+09:00", at(kMonday, 10h), false},
      // from 15:30 on, any entry of the day's file
      {"2026-12-14", "2026-12-13T00:00:00+00:00", at(kMonday, 15h + 29min + 59s + 999ms), false},
      {"2026-12-14", "garbage", at(kMonday, 15h + 30min), true},
      // weekends judge by the clock alone
      {"2026-12-19", "not a date", at(kSaturday, 9h), true},
      {"2026-12-20", "not a date", at({date::year{2026}, December, date::day{20}}, 9h), true},
      // an entry from the future, or one that does not parse, before 15:30 on a weekday
      {"2026-12-14", "2026-12-14T02:00:00+00:00", at(kMonday, 10h), false},
      {"2026-12-14", "yesterday", at(kMonday, 10h), false},
      // centuries apart, further than a difference in nanoseconds reaches
      {"2026-12-14", "1700-01-01T00:00:00+00:00", at(kMonday, 10h), false},
      {"2026-12-14", "2261-12-31T00:00:00+00:00", at(kMonday, 10h), false},
      // a file of an earlier day; a file date that does not parse
      {"2026-12-13", "garbage", at(kMonday, 10h), true},
      {"14-12-2026", "2026-12-14T00:59:00+00:00", at(kMonday, 10h), false},
      {"2026-02-30", "2026-12-14T00:59:00+00:00", at(kMonday, 10h), false},
  };
  // The failure message names both texts, so a failing row can be found in the table.
  for (const auto& c : cases)
    EXPECT_EQ(cache_is_fresh(c.file_date, c.collected_at, c.now), c.fresh) << c.file_date << " " << c.collected_at;
}

// Each test gets its own temporary root, so files never carry over between tests.
class CacheTest : public ::testing::Test {
 protected:
  tevo_testing::TempDir root;
  // The cache base sits under the temporary root and is not created until a store needs it.
  FetchCache cache{root / "Stock/data/cache"};
  tevo_core::Path file(const std::string& day = "2026-12-14") const { return cache.file_path("KRX_OA", day); }
};

TEST_F(CacheTest, FirstStoreMakesTheFileAndLookupsFindFreshEntries) {
  auto none = cache.get_price_at("KRX_OA", "005930", at(kMonday, 10h));
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  // Not even the Stock folder exists after a lookup on an empty cache.
  EXPECT_FALSE(std::filesystem::exists(root / "Stock"));  // a lookup creates nothing

  ASSERT_TRUE(cache.store_price_at("KRX_OA", price("005930"), kMonday));
  EXPECT_EQ(file(), root / "Stock/data/cache/KRX_OA/2026-12-14.json");
  const std::string text = read_file(file());
  EXPECT_TRUE(
      text.starts_with("{\n  \"date\": \"2026-12-14\",\n  \"source\": \"KRX_OA\",\n  \"price\": {\n"
                       "    \"005930\": {\n      \"ticker\": \"005930\",\n      \"name\": \"삼성전자\",\n"))
      << text;
  // The ohlcv object is written even when it is empty, so the file always has both maps.
  EXPECT_TRUE(text.ends_with("\n  },\n  \"ohlcv\": {}\n}")) << text;

  auto hit = cache.get_price_at("KRX_OA", "005930", at(kMonday, 10h));
  ASSERT_TRUE(hit && *hit);
  EXPECT_EQ((*hit)->name, "삼성전자");
  // At 14:00 local (05:00 UTC), the entry from 00:30 UTC is four and a half hours old, which is
  // stale.
  auto stale = cache.get_price_at("KRX_OA", "005930", at(kMonday, 14h));
  ASSERT_TRUE(stale);
  EXPECT_FALSE(*stale);
  // Staleness only hides an entry from lookups and never removes it from the file.
  EXPECT_NE(read_file(file()).find("005930"), std::string::npos);  // a stale entry stays
}

TEST_F(CacheTest, KeysReplacementAndRanges) {
  auto second = price("005930", "2026-12-14T00:45:00+00:00");
  second.price = 72000;
  ASSERT_TRUE(cache.store_price_at("KRX_OA", price("005930"), kMonday));
  // The second store for 005930 replaces the first, so only two tickers remain after the third
  // store.
  ASSERT_TRUE(cache.store_price_at("KRX_OA", second, kMonday));
  ASSERT_TRUE(cache.store_price_at("KRX_OA", price("000660"), kMonday));
  auto f = cache.load_file("KRX_OA", "2026-12-14");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->price.size(), 2u);
  EXPECT_EQ(f->price.at("005930").price, 72000);

  ASSERT_TRUE(cache.store_ohlcv_at("KRX_OA", candles("20261201", "20261214"), kMonday));
  // A different range of the same ticker is a separate key, so both candle results stay.
  ASSERT_TRUE(cache.store_ohlcv_at("KRX_OA", candles("20261101", "20261130"), kMonday));
  auto got = cache.get_ohlcv_at("KRX_OA", "005930", "20261201", "20261214", at(kMonday, 10h));
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->records.size(), 1u);
  EXPECT_EQ(cache.load_file("KRX_OA", "2026-12-14")->ohlcv.count("005930:20261101:20261130"), 1u);

  // a record is stored under its own ticker, not the one asked for
  auto other = price("A005930");  // asked for as 5930
  // The stored key is A005930, so a lookup for 5930 misses even though the caller meant the same
  // stock.
  ASSERT_TRUE(cache.store_price_at("KRX_OA", other, kMonday));
  auto miss = cache.get_price_at("KRX_OA", "5930", at(kMonday, 10h));
  ASSERT_TRUE(miss);
  EXPECT_FALSE(*miss);
  EXPECT_TRUE(cache.get_price_at("KRX_OA", "A005930", at(kMonday, 10h)).value().has_value());
}

TEST_F(CacheTest, FileOfTheDayIsUsedWhateverItsDateKeySaysAndMissingMapsAreEmpty) {
  // The file's date and source disagree with its path, and it carries an unknown key, "extra".
  write_file(file(), "{\"date\":\"1999-01-01\",\"source\":\"elsewhere\",\"extra\":[1,{\"a\":2}]}");
  ASSERT_TRUE(cache.store_price_at("KRX_OA", price("005930"), kMonday));
  const std::string text = read_file(file());
  EXPECT_NE(text.find("\"date\": \"1999-01-01\""), std::string::npos);
  EXPECT_NE(text.find("\"source\": \"elsewhere\""), std::string::npos);
  // The unknown key is dropped when the file is rewritten, while date and source keep their old
  // values.
  EXPECT_EQ(text.find("extra"), std::string::npos);
  // At 16:00 on a weekday the entry is fresh by the clock alone.
  EXPECT_TRUE(cache.get_price_at("KRX_OA", "005930", at(kMonday, 16h)).value().has_value());
}

// Each damaged content must make both the lookup and the store fail with the same outermost
// context, and the file must stay byte for byte as written.
TEST_F(CacheTest, DamagedFilesFailLookupsAndStoresAndStayUntouched) {
  struct Case {
    std::string content;
    const char* context;
  } cases[] = {
      {"{\"date\":\"2026-12-14\",\"source\":\"KRX_OA\"} x", "parsing cache file "},
      {std::string("{\"date\":\"2026-12-14\",\"source\":\"KRX_OA\"}\0{\"price\":1}", 51), "parsing cache file "},
      {"{\"source\":\"KRX_OA\"}", "parsing cache file "},
      {"{\"date\":\"2026-12-14\",\"date\":\"2026-12-14\",\"source\":\"KRX_OA\"}", "parsing cache file "},
      {"[]", "parsing cache file "},
      {"{\"date\":\"2026-12-14\",\"source\":\"KRX_OA\",\"price\":null}", "parsing cache file "},
      {"{\"date\":\"2026-12-14\",\"source\":\"KRX_OA\",\"price\":{\"x\":{\"ticker\":\"x\"}}}", "parsing cache file "},
      {"{\"date\":\"2026-12-14\",\"source\":\"KRX_OA\",\"ohlcv\":{\"k\":{\"records\":" + std::string(300, '[') +
           std::string(300, ']') + "}}}",
       "parsing cache file "},
      {"{\"date\":\"\xff\",\"source\":\"KRX_OA\"}", "reading cache file "},
      {"\xEF\xBB\xBF{\"date\":\"2026-12-14\",\"source\":\"KRX_OA\"}", "parsing cache file "},
      {"", "parsing cache file "},
  };
  for (const auto& c : cases) {
    write_file(file(), c.content);
    auto got = cache.get_price_at("KRX_OA", "005930", at(kMonday, 16h));
    ASSERT_FALSE(got) << c.content;
    // The outermost context names the failed step and the file's path.
    EXPECT_EQ(got.error().outermost(), c.context + tevo_core::display(file()));
    auto stored = cache.store_price_at("KRX_OA", price("005930"), kMonday);
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().outermost(), got.error().outermost());
    EXPECT_EQ(read_file(file()), c.content);
  }
  std::filesystem::remove(file());
  // A directory at the file's path makes the read step fail, not the parse.
  std::filesystem::create_directories(file());  // a directory in the file's place
  auto got = cache.get_price_at("KRX_OA", "005930", at(kMonday, 16h));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().outermost(), "reading cache file " + tevo_core::display(file()));
}

// A FIFO, or a link to a device, in the file's place is the read error at once: the
// lookup neither waits for a writer nor reads a device without end.
TEST_F(CacheTest, OnlyARegularFileIsRead) {
  std::filesystem::create_directories(file().parent_path());
  // Kind 0 puts a FIFO at the path, and kind 1 puts a symbolic link to /dev/null there.
  for (int kind = 0; kind < 2; ++kind) {
    std::filesystem::remove(file());
    if (kind == 0)
      ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
    else
      std::filesystem::create_symlink("/dev/null", file());
    // in a child under an alarm, so that a lookup that blocks fails the test instead of hanging it
    pid_t kid = fork();
    ASSERT_GE(kid, 0);
    // In the child, the alarm kills the process if a read blocks, so the parent sees a signal
    // instead of an exit.
    if (kid == 0) {
      ::alarm(10);
      const std::string want = "reading cache file " + tevo_core::display(file());
      auto got = cache.get_price_at("KRX_OA", "005930", at(kMonday, 16h));
      auto stored = cache.store_price_at("KRX_OA", price("005930"), kMonday);
      // The innermost message must be the not-a-regular-file error, and the store must fail on the
      // same read step.
      const bool ok = !got && got.error().outermost() == want &&
                      got.error().msgs.front() == tevo_core::kNotRegularFile && !stored &&
                      stored.error().outermost() == want;
      // _exit ends the child without running exit handlers or flushing output buffers copied from
      // the parent.
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(kid, &status, 0), kid);
    // A child killed by the alarm has no normal exit, which shows up here as a blocked lookup.
    EXPECT_TRUE(WIFEXITED(status)) << (kind == 0 ? "a FIFO" : "a link to /dev/null") << ": blocked";
    EXPECT_EQ(WEXITSTATUS(status), 0) << (kind == 0 ? "a FIFO" : "a link to /dev/null") << ": other errors";
  }
}

TEST_F(CacheTest, WriteFailuresNameTheirStep) {
  // A regular file named Stock stands where the cache's folder chain must go, so creating the
  // folder fails.
  write_file(root / "Stock", "a regular file where a folder belongs");
  auto r = cache.store_price_at("KRX_OA", price("005930"), kMonday);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().outermost().starts_with("creating cache dir ")) << r.error().outermost();
}

TEST_F(CacheTest, NonFiniteChangeIsNotStoredAndTheFileStaysReadable) {
  ASSERT_TRUE(cache.store_price_at("KRX_OA", price("000660"), kMonday));
  const std::string before = read_file(file());
  // NaN and infinity are each refused, and the file stays as the first store left it.
  for (double v : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    auto bad = price("005930");
    bad.change_pct = v;
    auto r = cache.store_price_at("KRX_OA", bad, kMonday);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().outermost(), "serializing cache file");
    EXPECT_EQ(read_file(file()), before);
  }
  // The file still parses, because no non-finite number ever reached it.
  EXPECT_TRUE(cache.load_file("KRX_OA", "2026-12-14"));
}

TEST_F(CacheTest, AfterMidnightInSeoulTheNextDaysFileIsUsed) {
  // 23:30 UTC on 14 December is 08:30 on 15 December in Seoul
  const auto now = tevo_core::operational_datetime_at(date::sys_days{kMonday} + 23h + 30min);
  ASSERT_TRUE(cache.store_price_at("KRX_OA", price("005930", "2026-12-14T23:00:00+00:00"), now.date));
  EXPECT_TRUE(std::filesystem::exists(file("2026-12-15")));
  EXPECT_TRUE(cache.get_price_at("KRX_OA", "005930", now).value().has_value());
  // No file is made for the UTC date.
  EXPECT_FALSE(std::filesystem::exists(file("2026-12-14")));
}

// Two processes storing into the same day's file at once: every entry survives and
// the file stays whole and readable.
TEST_F(CacheTest, ConcurrentStoresKeepEveryEntry) {
  // Two children store 40 distinct tickers each, so 80 entries are expected.
  constexpr int kPerChild = 40;
  pid_t kids[2];
  for (int k = 0; k < 2; ++k) {
    kids[k] = fork();
    ASSERT_GE(kids[k], 0);
    if (kids[k] == 0) {
      bool ok = true;
      for (int i = 0; i < kPerChild; ++i)
        ok = cache.store_price_at("KRX_OA", price(std::to_string(k) + "-" + std::to_string(i)), kMonday) && ok;
      _exit(ok ? 0 : 1);
    }
  }
  for (pid_t kid : kids) {
    int status = 0;
    ASSERT_EQ(waitpid(kid, &status, 0), kid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto f = cache.load_file("KRX_OA", "2026-12-14");
  ASSERT_TRUE(f) << f.error().chain();
  // A store lost to a race between the two children would leave fewer than 80 entries here.
  EXPECT_EQ(f->price.size(), 2u * kPerChild);
  // Only the day's file is left in the folder after all the atomic writes.
  for (const auto& e : std::filesystem::directory_iterator(file().parent_path()))
    EXPECT_EQ(e.path().filename(), "2026-12-14.json");  // no temporary file left behind
}

}  // namespace
}  // namespace kivo_fetch

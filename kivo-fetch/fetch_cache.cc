/*
 * Implements the daily fetch cache as JSON files at base/source/date.json. Lookups read the file
 * of now's day, take the entry by key and return it only when cache_is_fresh accepts it. Stores go
 * through update, which creates the folder, takes the folder lock, loads the file (an empty one if
 * there is none), applies one insert_or_assign and rewrites the whole file atomically. The
 * freshness rule works on Seoul local time: earlier days, after 15:30, weekends, or an entry at
 * most four hours old.
 */
#include "fetch_cache.h"

#include "tevo_core/atomic_write.h"
#include "tevo_core/dirs.h"
#include "tevo_core/files.h"
#include "tevo_core/folder_lock.h"
#include "tevo_core/json_write.h"

#include <fmt/format.h>

#include <cmath>

namespace kivo_fetch {

using tevo_core::display;
using tevo_core::fail;
using tevo_core::OperationalDateTime;
using tevo_core::Path;
using tevo_core::Result;

namespace {

// The key of a candle result in a day's file: "ticker:from:to".
std::string candle_key(std::string_view ticker, std::string_view from, std::string_view to) {
  // For example, "005930", "20261201", "20261214" gives "005930:20261201:20261214".
  return fmt::format("{}:{}:{}", ticker, from, to);
}

// "%Y-%m-%d": a year of digits, then one or two digits each for month and day.
std::optional<date::year_month_day> parse_ymd(std::string_view s) {
  // Reads at most `max` digits from `pos` and fails when fewer than `min` were read. The value is
  // built in a long, so two or four digits cannot overflow.
  auto number = [&](std::size_t& pos, std::size_t min, std::size_t max) -> std::optional<int> {
    std::size_t start = pos;
    long v = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && pos - start < max) v = v * 10 + (s[pos++] - '0');
    if (pos - start < min) return std::nullopt;
    return static_cast<int>(v);
  };
  std::size_t pos = 0;
  // The year must be exactly four digits. So "14-12-2026" fails here, since it stops after "14".
  auto y = number(pos, 4, 4);
  if (!y || pos >= s.size() || s[pos++] != '-') return std::nullopt;
  auto m = number(pos, 1, 2);
  if (!m || pos >= s.size() || s[pos++] != '-') return std::nullopt;
  auto d = number(pos, 1, 2);
  // Text after the day makes the whole date invalid.
  if (!d || pos != s.size()) return std::nullopt;
  date::year_month_day ymd{date::year(*y), date::month(static_cast<unsigned>(*m)),
                           date::day(static_cast<unsigned>(*d))};
  // ok() rejects days that do not exist in the month, such as 2026-02-30.
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

template <class T>
std::optional<T> fresh_copy(const std::map<std::string, T>& entries, const std::string& key,
                            const std::string& file_date, const OperationalDateTime& now) {
  auto it = entries.find(key);
  // A missing key and a stale entry both give no value. The stale entry stays in the file.
  if (it == entries.end() || !cache_is_fresh(file_date, it->second.collected_at, now)) return std::nullopt;
  return it->second;
}

}  // namespace

// Tries the clock rules first and reads collected_at last, so an unparsable collected_at still
// counts as fresh on an earlier day's file, after 15:30 or on a weekend.
bool cache_is_fresh(std::string_view file_date, std::string_view collected_at, const OperationalDateTime& now) {
  using namespace std::chrono;
  auto fd = parse_ymd(file_date);
  if (!fd) return false;
  const date::sys_days today{now.date};
  if (date::sys_days{*fd} < today) return true;
  // 55800 seconds is 15 h 30 min of local time (15×3600 + 30×60).
  if (duration_cast<seconds>(now.time_of_day).count() >= 55800) return true;
  const date::weekday wd{today};
  if (wd == date::Saturday || wd == date::Sunday) return true;
  auto collected = tevo_core::parse_rfc3339(collected_at);
  if (!collected) return false;
  // now as an instant at +09:00, checked against the range of a nanosecond clock
  const auto local_s = sys_seconds{today} + duration_cast<seconds>(now.time_of_day) - hours(9);
  const auto min_s = ceil<seconds>(tevo_core::SysNanos::min()) + days(1);
  const auto max_s = floor<seconds>(tevo_core::SysNanos::max()) - days(1);
  // These bounds keep the nanosecond sum below from overflowing for dates far outside the clock's
  // range.
  if (local_s < min_s || local_s > max_s) return false;
  const tevo_core::SysNanos utc = tevo_core::SysNanos(today) - hours(9) + now.time_of_day;
  // Compared, never subtracted: the two instants may lie further apart (a collected_at
  // centuries back) than a difference in nanoseconds can hold. utc lies at least a day
  // inside the range, so the bound below it does too.
  if (*collected > utc) return false;  // an entry from the future
  // 14400 seconds is four hours. On a Monday at 10:00 local (01:00 UTC), an entry from 21:00 UTC
  // the day before is the oldest still fresh.
  return *collected >= utc - seconds(14400);
}

FetchCache FetchCache::make() { return FetchCache(tevo_core::stock_cache_dir()); }

Path FetchCache::file_path(std::string_view source, std::string_view date) const {
  // For example, source "KRX_OA" and date "2026-12-14" give base/KRX_OA/2026-12-14.json.
  return base_ / Path(std::string(source)) / Path(std::string(date) + ".json");
}

Result<CacheFile> FetchCache::load_file(std::string_view source, std::string_view date) const {
  const Path path = file_path(source, date);
  // When nothing exists at the path, the result is an empty file, and nothing is created on disk.
  if (!tevo_core::path_exists(path)) return CacheFile{std::string(date), std::string(source), {}, {}};
  auto text = tevo_core::read_regular_text_file(path);
  if (!text) return std::unexpected(std::move(text.error()).context("reading cache file " + display(path)));
  auto file = tevo_core::json_read::read_json<CacheFile>(*text);
  if (!file) return std::unexpected(std::move(file.error()).context("parsing cache file " + display(path)));
  return file;
}

Result<void> FetchCache::save_file(std::string_view source, std::string_view date, const CacheFile& file) const {
  const Path path = file_path(source, date);
  // The folder is created only when the path has a parent, so a save can create a missing folder
  // for the day's file.
  if (tevo_core::has_parent_dir(path)) {
    const Path dir = tevo_core::parent_of(path);
    if (auto r = tevo_core::create_dir_all(dir); !r)
      return std::unexpected(std::move(r.error()).context("creating cache dir " + display(dir)));
  }
  // The ordered object keeps keys in insertion order, so the file always begins with date, source,
  // price and then ohlcv.
  tevo_core::OrderedJson j = tevo_core::OrderedJson::object();
  j["date"] = file.date;
  j["source"] = file.source;
  j["price"] = tevo_core::OrderedJson::object();
  for (const auto& [ticker, rec] : file.price) {
    // Checked before anything is written, so a NaN or infinite change_pct leaves the existing file
    // unchanged.
    if (!std::isfinite(rec.change_pct))
      return std::unexpected(
          tevo_core::Error("change_pct of " + ticker + " is not a finite number").context("serializing cache file"));
    j["price"][ticker] = to_ordered_json(rec);
  }
  j["ohlcv"] = tevo_core::OrderedJson::object();
  for (const auto& [key, rec] : file.ohlcv) j["ohlcv"][key] = to_ordered_json(rec);
  auto text = tevo_core::write_json(j, /*pretty=*/true);
  if (!text) return std::unexpected(std::move(text.error()).context("serializing cache file"));
  // Any error before this line returns without touching the file on disk.
  if (auto r = tevo_core::atomic_write(path, *text); !r)
    return std::unexpected(std::move(r.error()).context("writing cache file " + display(path)));
  return {};
}

Result<std::optional<PriceResult>> FetchCache::get_price_at(std::string_view source, std::string_view ticker,
                                                            const OperationalDateTime& now) const {
  // The day comes from now's local date, so after midnight in Seoul the next day's file is read.
  const std::string day = tevo_core::format_ymd(now.date);
  auto file = load_file(source, day);
  if (!file) return std::unexpected(std::move(file.error()));
  // The key is the ticker as asked for. Entries are stored under their record's own ticker, so a
  // differently spelt ticker misses.
  return fresh_copy(file->price, std::string(ticker), day, now);
}

Result<std::optional<OhlcvResult>> FetchCache::get_ohlcv_at(std::string_view source, std::string_view ticker,
                                                            std::string_view from, std::string_view to,
                                                            const OperationalDateTime& now) const {
  const std::string day = tevo_core::format_ymd(now.date);
  auto file = load_file(source, day);
  if (!file) return std::unexpected(std::move(file.error()));
  return fresh_copy(file->ohlcv, candle_key(ticker, from, to), day, now);
}

template <class F>
Result<void> FetchCache::update(std::string_view source, const date::year_month_day& day, F&& change) const {
  const std::string date = tevo_core::format_ymd(day);
  // The folder is created before locking because the lock is taken on that folder.
  const Path dir = tevo_core::parent_of(file_path(source, date));
  if (auto r = tevo_core::create_dir_all(dir); !r)
    return std::unexpected(std::move(r.error()).context("creating cache dir " + display(dir)));
  // load, change and rename as one step against other runs; a lock held past the wait
  // fails the store as a write would
  auto lock = tevo_core::lock_folder(dir);
  if (!lock) return std::unexpected(std::move(lock.error()));
  auto file = load_file(source, date);
  // A damaged file fails the store before any change, so it is never overwritten.
  if (!file) return std::unexpected(std::move(file.error()));
  change(*file);
  // The file is saved under the key's day name, while the date and source fields keep whatever the
  // loaded file held.
  return save_file(source, date, *file);
}

Result<void> FetchCache::store_price_at(std::string_view source, const PriceResult& r,
                                        const date::year_month_day& day) const {
  // A second store for the same ticker replaces the first entry.
  return update(source, day, [&](CacheFile& f) { f.price.insert_or_assign(r.ticker, r); });
}

Result<void> FetchCache::store_ohlcv_at(std::string_view source, const OhlcvResult& r,
                                        const date::year_month_day& day) const {
  // The key comes from the record's own ticker and range, so different ranges of one ticker are
  // separate entries.
  return update(source, day, [&](CacheFile& f) { f.ohlcv.insert_or_assign(candle_key(r.ticker, r.from, r.to), r); });
}

}  // namespace kivo_fetch

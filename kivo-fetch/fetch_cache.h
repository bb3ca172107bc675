// The daily fetch cache: one JSON file per data source and operational day, holding
// the prices and candle results fetched that day, judged fresh by the clock.
#pragma once

#include "records.h"
#include "tevo_core/clock.h"
#include "tevo_core/error.h"
#include "tevo_core/paths.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kivo_fetch {

// The content of one day's file. `price` is keyed by ticker, `ohlcv` by "ticker:from:to".
struct CacheFile {
  std::string date;
  std::string source;
  std::map<std::string, PriceResult> price;
  std::map<std::string, OhlcvResult> ohlcv;
};

// True when an entry of the file of `file_date` ("%Y-%m-%d"), collected at `collected_at`
// (RFC 3339, any offset), counts as fresh at the local time `now`: the file is of an
// earlier day; or it is 15:30 or later; or a Saturday or Sunday; or the entry is at most
// 4 hours old (and not from the future). Texts that do not parse make it not fresh.
// Only the cache's lookups call it; kept public as the cache's named freshness rule.
bool cache_is_fresh(std::string_view file_date, std::string_view collected_at,
                    const tevo_core::OperationalDateTime& now);

class FetchCache {
 public:
  // A cache on stock_cache_dir(); creates nothing.
  static FetchCache make();
  explicit FetchCache(tevo_core::Path base) : base_(std::move(base)) {}

  // base/source/date.json
  tevo_core::Path file_path(std::string_view source, std::string_view date) const;

  // Only the lookups and stores below call load_file and save_file; they stay public
  // as the cache's named file steps.

  // The day's file; a path that cannot be stat'ed gives an empty file of that date and
  // source. Only a regular file is read (a FIFO or a device, also behind a link, is
  // refused without blocking). Errors: "reading cache file {}" (unreadable, a directory,
  // not a regular file, too large for memory, not UTF-8),
  // "parsing cache file {}" (not JSON, wrong shape, a bad record, nested too deep).
  tevo_core::Result<CacheFile> load_file(std::string_view source, std::string_view date) const;

  // Writes the file atomically (a reader sees the old or the new file, never a part).
  // Errors: "creating cache dir {}", "serializing cache file" (also when a price's
  // change_pct is not finite: such a file could not be read back), "writing cache file {}".
  tevo_core::Result<void> save_file(std::string_view source, std::string_view date, const CacheFile& file) const;

  // A fresh entry at `now` in the file of now's day, or none; the load errors above.
  tevo_core::Result<std::optional<PriceResult>> get_price_at(std::string_view source, std::string_view ticker,
                                                             const tevo_core::OperationalDateTime& now) const;
  tevo_core::Result<std::optional<OhlcvResult>> get_ohlcv_at(std::string_view source, std::string_view ticker,
                                                             std::string_view from, std::string_view to,
                                                             const tevo_core::OperationalDateTime& now) const;

  // Stores a copy under the record's own key in the file of `day` (read, change, rewrite).
  // Stores of concurrent runs are serialised by an advisory lock on the source folder
  // (tevo_core::lock_folder, waiting kFolderLockWait at most), so no run's entry is lost.
  // Errors: "creating cache dir {}", the lock's "timed out waiting for the lock on {}"
  // (the folder), those of load_file (nothing is written) and save_file.
  tevo_core::Result<void> store_price_at(std::string_view source, const PriceResult& r,
                                         const date::year_month_day& day) const;
  tevo_core::Result<void> store_ohlcv_at(std::string_view source, const OhlcvResult& r,
                                         const date::year_month_day& day) const;

 private:
  template <class F>
  tevo_core::Result<void> update(std::string_view source, const date::year_month_day& day, F&& change) const;

  tevo_core::Path base_;
};

}  // namespace kivo_fetch

namespace tevo_core::json_read {

template <>
struct Record<kivo_fetch::CacheFile> {
  using R = kivo_fetch::CacheFile;
  static constexpr std::string_view name = "struct CacheFile";
  static constexpr Field<R> fields[] = {required<&R::date>("date"), required<&R::source>("source"),
                                        defaulted<&R::price>("price"), defaulted<&R::ohlcv>("ohlcv")};
};

}  // namespace tevo_core::json_read

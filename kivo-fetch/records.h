// The fetcher's records: the current price of one stock and the daily candles of one
// stock over a range of days, with their two JSON forms and the cache's reader.
#pragma once

#include "tevo_core/json_read.h"
#include "tevo_core/json_write.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kivo_fetch {

// Constants of every record the program makes.
inline constexpr const char* kSource = "KRX_OA";
inline constexpr const char* kSchemaVersion = "1.0";

struct PriceResult {
  std::string ticker;
  std::string name;
  std::int64_t price = 0;
  std::int64_t change = 0;
  double change_pct = 0.0;
  std::int64_t volume = 0;
  std::int64_t market_cap = 0;
  std::int64_t high = 0;
  std::int64_t low = 0;
  std::int64_t open = 0;
  std::string source;
  std::string collected_at;
  std::string tool_version;
  std::string schema_version;
};

struct OhlcvRecord {
  std::string date;
  std::int64_t open = 0;
  std::int64_t high = 0;
  std::int64_t low = 0;
  std::int64_t close = 0;
  std::int64_t volume = 0;
};

struct OhlcvResult {
  std::string ticker;
  std::string name;
  std::vector<OhlcvRecord> records;
  std::string from;
  std::string to;
  std::uint64_t count = 0;
  std::string source;
  std::string collected_at;
  std::string tool_version;
  std::string schema_version;
};

// The written form (cache file): every key, in declaration order. A change_pct that is
// not finite is written as null (such a record cannot be read back; the cache refuses
// to store it).
tevo_core::OrderedJson to_ordered_json(const PriceResult& r);
tevo_core::OrderedJson to_ordered_json(const OhlcvResult& r);

// The value form (outcome data): the same keys and values; objects sort their keys.
tevo_core::Json to_json_value(const PriceResult& r);
tevo_core::Json to_json_value(const OhlcvResult& r);

// The current instant as a collected_at text: RFC 3339 UTC ending in "+00:00".
std::string collected_at_now();

}  // namespace kivo_fetch

// Reading the records (only the cache reads them): every key required, unknown keys
// skipped, a repeated key refused, text fields strings only, integers without fraction
// or exponent within range, count not negative, change_pct any number but not null.
namespace tevo_core::json_read {

template <>
struct Record<kivo_fetch::PriceResult> {
  using R = kivo_fetch::PriceResult;
  static constexpr std::string_view name = "struct PriceResult";
  static constexpr Field<R> fields[] = {
      required<&R::ticker>("ticker"),
      required<&R::name>("name"),
      required<&R::price>("price"),
      required<&R::change>("change"),
      required<&R::change_pct>("change_pct"),
      required<&R::volume>("volume"),
      required<&R::market_cap>("market_cap"),
      required<&R::high>("high"),
      required<&R::low>("low"),
      required<&R::open>("open"),
      required<&R::source>("source"),
      required<&R::collected_at>("collected_at"),
      required<&R::tool_version>("tool_version"),
      required<&R::schema_version>("schema_version"),
  };
};

template <>
struct Record<kivo_fetch::OhlcvRecord> {
  using R = kivo_fetch::OhlcvRecord;
  static constexpr std::string_view name = "struct OhlcvRecord";
  static constexpr Field<R> fields[] = {
      required<&R::date>("date"), required<&R::open>("open"),   required<&R::high>("high"),
      required<&R::low>("low"),   required<&R::close>("close"), required<&R::volume>("volume"),
  };
};

template <>
struct Record<kivo_fetch::OhlcvResult> {
  using R = kivo_fetch::OhlcvResult;
  static constexpr std::string_view name = "struct OhlcvResult";
  static constexpr Field<R> fields[] = {
      required<&R::ticker>("ticker"),
      required<&R::name>("name"),
      required<&R::records>("records"),
      required<&R::from>("from"),
      required<&R::to>("to"),
      required<&R::count>("count"),
      required<&R::source>("source"),
      required<&R::collected_at>("collected_at"),
      required<&R::tool_version>("tool_version"),
      required<&R::schema_version>("schema_version"),
  };
};

}  // namespace tevo_core::json_read

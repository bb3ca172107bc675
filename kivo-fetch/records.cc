/*
 * Builds the two JSON forms of the price and candle records from one member list each. The
 * templates accept either JSON type: OrderedJson keeps the assignment order below, while Json
 * sorts its keys. A field added to a record must be assigned here and also listed in the reader in
 * records.h, which requires every key.
 */
#include "records.h"

#include "tevo_core/clock.h"

#include <cmath>

namespace kivo_fetch {

using tevo_core::Json;
using tevo_core::OrderedJson;

namespace {

// Both JSON types take the same members; only the order of their objects differs.
template <class J>
J price_json(const PriceResult& r) {
  J j = J::object();
  j["ticker"] = r.ticker;
  j["name"] = r.name;
  j["price"] = r.price;
  j["change"] = r.change;
  // JSON has no NaN or infinity, so such a change_pct becomes null. The reader refuses null, so a
  // record written this way cannot be read back.
  if (std::isfinite(r.change_pct)) {
    j["change_pct"] = r.change_pct;
  } else {
    j["change_pct"] = nullptr;
  }
  j["volume"] = r.volume;
  j["market_cap"] = r.market_cap;
  j["high"] = r.high;
  j["low"] = r.low;
  j["open"] = r.open;
  j["source"] = r.source;
  j["collected_at"] = r.collected_at;
  j["tool_version"] = r.tool_version;
  j["schema_version"] = r.schema_version;
  return j;
}

template <class J>
J candle_json(const OhlcvRecord& r) {
  J j = J::object();
  j["date"] = r.date;
  j["open"] = r.open;
  j["high"] = r.high;
  j["low"] = r.low;
  j["close"] = r.close;
  j["volume"] = r.volume;
  return j;
}

template <class J>
J ohlcv_json(const OhlcvResult& r) {
  J j = J::object();
  j["ticker"] = r.ticker;
  j["name"] = r.name;
  J records = J::array();
  for (const auto& c : r.records) records.push_back(candle_json<J>(c));
  j["records"] = std::move(records);
  j["from"] = r.from;
  j["to"] = r.to;
  j["count"] = r.count;
  j["source"] = r.source;
  j["collected_at"] = r.collected_at;
  j["tool_version"] = r.tool_version;
  j["schema_version"] = r.schema_version;
  return j;
}

}  // namespace

OrderedJson to_ordered_json(const PriceResult& r) { return price_json<OrderedJson>(r); }
OrderedJson to_ordered_json(const OhlcvResult& r) { return ohlcv_json<OrderedJson>(r); }

Json to_json_value(const PriceResult& r) { return price_json<Json>(r); }
Json to_json_value(const OhlcvResult& r) { return ohlcv_json<Json>(r); }

// Uses the numeric +00:00 offset, never a trailing Z.
std::string collected_at_now() { return tevo_core::rfc3339_utc(tevo_core::now_utc(), "+00:00"); }

}  // namespace kivo_fetch

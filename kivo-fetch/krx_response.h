// The stock price service's JSON answer and its mapping to the price and candle records.
#pragma once

#include "records.h"
#include "tevo_core/error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo_fetch {

class ApiClient;

// The answer as the fetcher reads it; every other key is ignored.
struct KrxItem {
  std::string srtnCd, itmsNm, clpr, vs, fltRt, trqu, mrktTotAmt, hipr, lopr, mkp, basDt;
};
struct KrxItemsInner {  // a list of items, or one item (then a list of one)
  std::vector<KrxItem> items;
};
struct KrxItems {
  std::optional<KrxItemsInner> item;  // absent or null: no items
};
struct KrxBody {
  KrxItems items;
};
struct KrxHeader {
  std::string resultCode;
  std::string resultMsg;
};
struct KrxResponseEnvelope {
  KrxHeader header;
  KrxBody body;
};
struct KrxResponse {
  KrxResponseEnvelope response;
};

// Only this module's fetches call the next three; they stay public as the answer
// reader's named entry points.

// The items of an answer body, in answer order.
// Errors: "parsing KRX API JSON response" over the reader's message (ending
// " at line L column C"; a bad `item` gives "data did not match any variant of
// untagged enum KrxItemsInner"); "KRX API error: [{code}] {msg}" when resultCode is not "00".
tevo_core::Result<std::vector<KrxItem>> extract_items(std::string_view body);

// Numbers sent as text, commas removed: a decimal integer within 64 bits, else 0.
std::int64_t parse_i64(std::string_view text);
// A decimal number (or inf, infinity, nan in any case, signed), else 0.0.
double parse_f64(std::string_view text);

// The current price of one ticker, its record made from the first item (the mapping in
// krx_response_detail.h). Errors: those of the request and of extract_items,
// and "Ticker {} not found or no data" for an answer without items. No error text
// holds the key, in any form redact_key knows.
tevo_core::Result<PriceResult> fetch_price(ApiClient& client, const std::string& key, const std::string& ticker,
                                           const std::string& tool_version);

// The daily candles of one ticker (one page of up to 100); no items is no error.
tevo_core::Result<OhlcvResult> fetch_ohlcv(ApiClient& client, const std::string& key, const std::string& ticker,
                                           const std::string& from, const std::string& to,
                                           const std::string& tool_version);

}  // namespace kivo_fetch

namespace tevo_core::json_read {

template <>
struct Record<kivo_fetch::KrxResponse> {
  using R = kivo_fetch::KrxResponse;
  static constexpr std::string_view name = "struct KrxResponse";
  static constexpr Field<R> fields[] = {required<&R::response>("response")};
};
template <>
struct Record<kivo_fetch::KrxResponseEnvelope> {
  using R = kivo_fetch::KrxResponseEnvelope;
  static constexpr std::string_view name = "struct KrxResponseEnvelope";
  static constexpr Field<R> fields[] = {required<&R::header>("header"), required<&R::body>("body")};
};
template <>
struct Record<kivo_fetch::KrxHeader> {
  using R = kivo_fetch::KrxHeader;
  static constexpr std::string_view name = "struct KrxHeader";
  static constexpr Field<R> fields[] = {required<&R::resultCode>("resultCode"), required<&R::resultMsg>("resultMsg")};
};
template <>
struct Record<kivo_fetch::KrxBody> {
  using R = kivo_fetch::KrxBody;
  static constexpr std::string_view name = "struct KrxBody";
  static constexpr Field<R> fields[] = {required<&R::items>("items")};
};
template <>
struct Record<kivo_fetch::KrxItems> {
  using R = kivo_fetch::KrxItems;
  static constexpr std::string_view name = "struct KrxItems";
  static constexpr Field<R> fields[] = {optional<&R::item>("item")};
};

// `item`: an array of item objects or one item object; any fault inside gives the
// untagged-enum text once the value has been read to its end.
template <>
struct Value<kivo_fetch::KrxItemsInner> {
  static bool read(Reader& r, kivo_fetch::KrxItemsInner& out, const Event& e);
};

}  // namespace tevo_core::json_read

/*
 * Reads the price service's JSON answer into KrxItem records and maps them to price and candle
 * results. The streaming reader walks the declared records; the `item` value gets its own frames:
 * ItemListFrame for an array, ItemFrame for each object, and SinkFrame to swallow containers that
 * make an item invalid. A fault inside `item` is kept in a flag and reported once, as the
 * untagged-enum text, when the frame that owns the flag ends. extract_items then checks the
 * header's result code, the number parsers turn text fields into numbers with 0 as the fallback,
 * and fetch_price and fetch_ohlcv join request, parsing and mapping, masking the key in every
 * error text.
 */
#include "krx_response.h"

#include "api_client.h"
#include "key_redact.h"
#include "krx_response_detail.h"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <memory>

namespace tevo_core::json_read {

namespace {

using kivo_fetch::KrxItem;

// The one error text for a malformed `item`, in the array form or the single-object form.
constexpr const char* kUntagged = "data did not match any variant of untagged enum KrxItemsInner";

// Swallows a container that makes the item invalid; nested containers count towards the depth.
class SinkFrame final : public Frame {
 public:
  // Keys and scalars are ignored; each nested container pushes another SinkFrame, and end pops
  // only this frame.
  bool key(Reader&, std::string&) override { return true; }
  bool value(Reader& r, const Event& e) override {
    if (e.kind == Event::Kind::Object || e.kind == Event::Kind::Array) return r.push(std::make_unique<SinkFrame>());
    return true;
  }
  bool end(Reader& r) override {
    r.pop();
    return true;
  }
};

// A scalar needs nothing more; a container is read to its end by a SinkFrame.
bool sink(Reader& r, const Event& e) {
  if (e.kind == Event::Kind::Object || e.kind == Event::Kind::Array) return r.push(std::make_unique<SinkFrame>());
  return true;
}

// The 11 keys of an item, in the order of KrxItem.
constexpr std::array<std::string_view, 11> kItemKeys = {"srtnCd",     "itmsNm", "clpr", "vs",  "fltRt", "trqu",
                                                        "mrktTotAmt", "hipr",   "lopr", "mkp", "basDt"};

// Index i of kItemKeys maps to the member at the same place here; the two lists must keep one
// order, and i must be below 11.
std::string& item_field(KrxItem& it, std::size_t i) {
  std::string* fields[] = {&it.srtnCd,     &it.itmsNm, &it.clpr, &it.vs,  &it.fltRt, &it.trqu,
                           &it.mrktTotAmt, &it.hipr,   &it.lopr, &it.mkp, &it.basDt};
  return *fields[i];
}

// One item object. A fault marks `bad`; the outermost frame of `item` reports it at its end.
class ItemFrame final : public Frame {
 public:
  // The single-object form keeps its own flag and fails at its own end; an item inside a list
  // writes to the list's flag, and the list reports it.
  ItemFrame(KrxItem& out, bool* bad, bool outermost)
      : out_(out), bad_(outermost ? &own_bad_ : bad), outermost_(outermost) {}
  bool key(Reader&, std::string& k) override {
    // pending_ is -1 for an unknown key, whose value is skipped, -2 for a repeated known key,
    // whose value counts as a fault, and otherwise the field index.
    pending_ = -1;
    for (std::size_t i = 0; i < kItemKeys.size(); ++i) {
      if (kItemKeys[i] != k) continue;
      if (seen_[i]) {
        *bad_ = true;
        pending_ = -2;
      } else {
        seen_[i] = true;
        pending_ = static_cast<int>(i);
      }
      break;
    }
    return true;
  }
  bool value(Reader& r, const Event& e) override {
    if (pending_ == -1) return r.skip(e);
    // A known key must carry a string: {"clpr": 100} or a null value marks the item bad.
    if (pending_ >= 0 && e.kind == Event::Kind::String) {
      item_field(out_, static_cast<std::size_t>(pending_)) = std::move(*e.s);
      return true;
    }
    *bad_ = true;
    return sink(r, e);
  }
  bool end(Reader& r) override {
    // A bad item fails only after the whole object has been read.
    if (outermost_ && own_bad_) return r.fail(kUntagged);
    r.pop();
    return true;
  }

 private:
  KrxItem& out_;
  bool own_bad_ = false;
  bool* bad_;
  bool outermost_;
  std::array<bool, 11> seen_{};
  int pending_ = -1;
};

// The array form: every element an item object.
class ItemListFrame final : public Frame {
 public:
  explicit ItemListFrame(kivo_fetch::KrxItemsInner& out) : out_(out) {}
  bool value(Reader& r, const Event& e) override {
    // Once bad_ is set, later elements, objects included, are swallowed without parsing, since the
    // list fails at its end anyway.
    if (e.kind == Event::Kind::Object && !bad_) {
      out_.items.emplace_back();
      return r.push(std::make_unique<ItemFrame>(out_.items.back(), &bad_, false));
    }
    bad_ = true;
    return sink(r, e);
  }
  bool end(Reader& r) override {
    if (bad_) return r.fail(kUntagged);
    r.pop();
    return true;
  }

 private:
  kivo_fetch::KrxItemsInner& out_;
  bool bad_ = false;
};

}  // namespace

bool Value<kivo_fetch::KrxItemsInner>::read(Reader& r, kivo_fetch::KrxItemsInner& out, const Event& e) {
  // Cleared first, so no items from an earlier read remain.
  out.items.clear();
  if (e.kind == Event::Kind::Array) return r.push(std::make_unique<ItemListFrame>(out));
  if (e.kind == Event::Kind::Object) {
    out.items.emplace_back();
    return r.push(std::make_unique<ItemFrame>(out.items.back(), nullptr, true));
  }
  // A scalar as `item` fails at once.
  return r.fail(kUntagged);
}

}  // namespace tevo_core::json_read

namespace kivo_fetch {

using tevo_core::fail;
using tevo_core::Result;

Result<std::vector<KrxItem>> extract_items(std::string_view body) {
  auto parsed = tevo_core::json_read::read_json<KrxResponse>(body);
  if (!parsed) return std::unexpected(std::move(parsed.error()).context("parsing KRX API JSON response"));
  const KrxHeader& h = parsed->response.header;
  // A code other than "00" is an error even if items came with it.
  if (h.resultCode != "00") return fail(fmt::format("KRX API error: [{}] {}", h.resultCode, h.resultMsg));
  auto& item = parsed->response.body.items.item;
  // An answer without an `item` value is an empty list, not an error; fetch_price turns it into
  // "not found".
  if (!item) return std::vector<KrxItem>{};
  return std::move(item->items);
}

namespace {

std::string without_commas(std::string_view text) {
  std::string s;
  s.reserve(text.size());
  for (char c : text)
    if (c != ',') s += c;
  return s;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Only `a` is lowered, so `b` must be given in lower case, as every call here does.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::int64_t parse_i64(std::string_view text) {
  // Commas go first, so "1,234" gives 1234; empty text or a lone sign gives 0.
  const std::string s = without_commas(text);
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == s.size()) return 0;
  // accumulate the magnitude as unsigned; the most negative value fits exactly
  const std::uint64_t limit =
      negative ? std::uint64_t{1} << 63 : std::uint64_t{std::numeric_limits<std::int64_t>::max()};
  std::uint64_t v = 0;
  for (; i < s.size(); ++i) {
    if (!is_digit(s[i])) return 0;
    const auto d = static_cast<std::uint64_t>(s[i] - '0');
    // Checks before multiplying that v*10+d stays within limit. For "9223372036854775808" the last
    // step has v=922337203685477580, d=8: positive, (limit-8)/10 is 922337203685477579, so 0 is
    // returned; negative, limit is 2^63, (limit-8)/10 is 922337203685477580, so it fits.
    if (v > (limit - d) / 10) return 0;
    v = v * 10 + d;
  }
  // 0 - v wraps in unsigned arithmetic, so a magnitude of 2^63 becomes the most negative int64
  // without signed overflow.
  return negative ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
}

double parse_f64(std::string_view text) {
  const std::string s = without_commas(text);
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  const std::string_view rest = std::string_view(s).substr(i);
  // A negative "nan" still returns the plain quiet NaN.
  if (iequals(rest, "inf") || iequals(rest, "infinity"))
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (iequals(rest, "nan")) return std::numeric_limits<double>::quiet_NaN();
  std::size_t digits = 0, j = i;
  while (j < s.size() && is_digit(s[j])) ++j, ++digits;
  if (j < s.size() && s[j] == '.') {
    ++j;
    while (j < s.size() && is_digit(s[j])) ++j, ++digits;
  }
  // digits counts both sides of the point, so ".5" and "5." pass but "." gives 0.0.
  if (digits == 0) return 0.0;
  if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
    ++j;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    std::size_t exp_digits = 0;
    while (j < s.size() && is_digit(s[j])) ++j, ++exp_digits;
    // An exponent mark without digits, as in "1e", makes the whole text 0.0.
    if (exp_digits == 0) return 0.0;
  }
  // Trailing text such as "12abc" gives 0.0 rather than its leading number.
  if (j != s.size()) return 0.0;
  // the text is a plain decimal number now: strtod reads it (overflow gives an infinity)
  const double v = std::strtod(s.c_str() + i, nullptr);
  return negative ? -v : v;
}

PriceResult price_from_item(const KrxItem& item, std::string tool_version, std::string collected_at) {
  PriceResult r;
  r.ticker = item.srtnCd;
  r.name = item.itmsNm;
  // An empty or malformed field shows as 0 rather than failing the record; basDt is not used here.
  r.price = parse_i64(item.clpr);
  r.change = parse_i64(item.vs);
  r.change_pct = parse_f64(item.fltRt);
  r.volume = parse_i64(item.trqu);
  r.market_cap = parse_i64(item.mrktTotAmt);
  r.high = parse_i64(item.hipr);
  r.low = parse_i64(item.lopr);
  r.open = parse_i64(item.mkp);
  r.source = kSource;
  r.collected_at = std::move(collected_at);
  r.tool_version = std::move(tool_version);
  r.schema_version = kSchemaVersion;
  return r;
}

OhlcvResult ohlcv_from_items(const std::vector<KrxItem>& items, const std::string& ticker, const std::string& from,
                             const std::string& to, std::string tool_version, std::string collected_at) {
  OhlcvResult r;
  // An empty answer keeps the requested ticker and an empty name.
  r.ticker = items.empty() ? ticker : items.front().srtnCd;
  r.name = items.empty() ? std::string() : items.front().itmsNm;
  r.records.reserve(items.size());
  // Each candle holds date, open, high, low, close and volume, in answer order.
  for (const auto& it : items)
    r.records.push_back(
        {it.basDt, parse_i64(it.mkp), parse_i64(it.hipr), parse_i64(it.lopr), parse_i64(it.clpr), parse_i64(it.trqu)});
  r.from = from;
  r.to = to;
  r.count = r.records.size();
  r.source = kSource;
  r.collected_at = std::move(collected_at);
  r.tool_version = std::move(tool_version);
  r.schema_version = kSchemaVersion;
  return r;
}

namespace {

// The body of one request and its items; the service may echo anything, so no
// error text leaves here with the key in it.
Result<std::vector<KrxItem>> request_items(ApiClient& client, const std::string& key, const std::string& url) {
  auto body = get_with_retry(client, url);
  Result<std::vector<KrxItem>> items =
      body ? extract_items(*body) : Result<std::vector<KrxItem>>(std::unexpected(std::move(body.error())));
  // Errors from the request and from reading the body alike are masked before they leave.
  if (!items) redact_key(items.error(), key);
  return items;
}

}  // namespace

Result<PriceResult> fetch_price(ApiClient& client, const std::string& key, const std::string& ticker,
                                const std::string& tool_version) {
  auto items = request_items(client, key, price_url(key, ticker));
  if (!items) return std::unexpected(std::move(items.error()));
  if (items->empty()) {
    tevo_core::Error e(fmt::format("Ticker {} not found or no data", ticker));
    // Masked as well, since the ticker text goes into the message.
    redact_key(e, key);
    return std::unexpected(std::move(e));
  }
  // Only the first item is used when several come back; collected_at is read when the record is
  // made.
  return price_from_item(items->front(), tool_version, collected_at_now());
}

Result<OhlcvResult> fetch_ohlcv(ApiClient& client, const std::string& key, const std::string& ticker,
                                const std::string& from, const std::string& to, const std::string& tool_version) {
  auto items = request_items(client, key, ohlcv_url(key, ticker, from, to));
  if (!items) return std::unexpected(std::move(items.error()));
  // An empty list gives a result with count 0, not an error.
  return ohlcv_from_items(*items, ticker, from, to, tool_version, collected_at_now());
}

}  // namespace kivo_fetch

/*
 * Tests the reading of the service's JSON answer into items, the lenient number readers and the
 * mapping of items into price and candle records. answer() wraps an items fragment in a full
 * response envelope, so each case changes only the part under test. The item tests cover the
 * shapes the item key may take, the leading text of the error chain for each failure, and the
 * nesting limit. The mapping tests check which item fields reach the records, and when the
 * requested values are used instead.
 */
#include "krx_response.h"

#include "krx_response_detail.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kivo_fetch {
namespace {

// Builds the whole answer around `item`, with result code "00" unless `code` is given. An empty
// `item` gives "items":{}, with no item key at all. For example, answer("", "30") is an otherwise
// normal envelope whose resultCode is "30".
std::string answer(const std::string& item, const std::string& code = "00") {
  return "{\"response\":{\"header\":{\"resultCode\":\"" + code +
         "\",\"resultMsg\":\"NORMAL SERVICE.\"},"
         "\"body\":{\"numOfRows\":1,\"items\":{" +
         item + "},\"totalCount\":1}}}";
}

// Every field of the item is text; clpr carries a thousands separator ("71,000"), so a test
// expecting 71000 shows that the separator is dropped when the text becomes a number.
const std::string kItem =
    "{\"basDt\":\"20261214\",\"srtnCd\":\"005930\",\"itmsNm\":\"삼성전자\",\"clpr\":\"71,000\",\"vs\":\"-1500\","
    "\"fltRt\":\"-2.11\",\"mkp\":\"72500\",\"hipr\":\"72000\",\"lopr\":\"70500\",\"trqu\":\"1234567\","
    "\"mrktTotAmt\":\"423000000000000\",\"isinCd\":\"KR7005930003\"}";

// A lone object and a one-element array both give one item. An empty array, null and an absent key
// all give none. Only the first item's clpr is checked, and it stays the raw text.
TEST(ExtractItems, ItemShapes) {
  struct Case {
    std::string items;
    std::size_t count;
  } cases[] = {
      {"\"item\":" + kItem, 1},
      {"\"item\":[" + kItem + "]", 1},
      {"\"item\":[" + kItem + "," + kItem + "]", 2},
      {"\"item\":[]", 0},
      {"\"item\":null", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    auto r = extract_items(answer(c.items));
    // ASSERT ends the whole test at the first shape that fails, printing the fragment and the
    // chain.
    ASSERT_TRUE(r) << c.items << ": " << r.error().chain();
    EXPECT_EQ(r->size(), c.count) << c.items;
    if (c.count) {
      EXPECT_EQ((*r)[0].clpr, "71,000");
    }
  }
}

// A wrong type in an item, a bad element inside a good array, a duplicate key and a text item are
// all reported as no variant matched. Any result code other than exactly "00", including " 00" and
// "0", is reported as an API error that gives the code in brackets and then the message.
TEST(ExtractItems, Failures) {
  struct Case {
    std::string body;
    std::string chain_start;
  } cases[] = {
      {"not json", "parsing KRX API JSON response: "},
      {answer("\"item\":{\"clpr\":71000}"),
       "parsing KRX API JSON response: data did not match any variant of untagged enum KrxItemsInner at line 1"},
      {answer("\"item\":[" + kItem + ",{\"srtnCd\":[\"x\"]}]"),
       "parsing KRX API JSON response: data did not match any variant of untagged enum KrxItemsInner"},
      {answer("\"item\":{\"srtnCd\":\"1\",\"srtnCd\":\"2\"}"),
       "parsing KRX API JSON response: data did not match any variant of untagged enum KrxItemsInner"},
      {answer("\"item\":\"x\""),
       "parsing KRX API JSON response: data did not match any variant of untagged enum KrxItemsInner"},
      {"{\"response\":{\"header\":{\"resultCode\":\"30\",\"resultMsg\":\"KEY\"}}}",
       "parsing KRX API JSON response: missing field `body` at line 1"},
      {"[1]", "parsing KRX API JSON response: invalid type: sequence, expected struct KrxResponse"},
      {answer("") + " x", "parsing KRX API JSON response: trailing characters"},
      {answer("", "30"), "KRX API error: [30] NORMAL SERVICE."},
      {answer("", " 00"), "KRX API error: [ 00] NORMAL SERVICE."},
      {answer("", "0"), "KRX API error: [0] NORMAL SERVICE."},
  };
  for (const auto& c : cases) {
    auto r = extract_items(c.body);
    ASSERT_FALSE(r) << c.body;
    EXPECT_TRUE(r.error().chain().starts_with(c.chain_start)) << r.error().chain();
  }
}

TEST(ExtractItems, UntaggedFaultIsReportedAtTheEndOfTheItemValue) {
  const std::string body = answer("\"item\":{\"clpr\":1,\n\"x\":\"y\"}");
  auto r = extract_items(body);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().chain().find("at line 2 column"), std::string::npos) << r.error().chain();
}

TEST(ExtractItems, DeepNestingIsRefusedInsideAndOutsideItems) {
  // 200 opening and 200 closing brackets under clpr nest deeper inside an item than the parser
  // allows.
  std::string deep_item = "\"item\":{\"clpr\":" + std::string(200, '[') + std::string(200, ']') + "}";
  auto r = extract_items(answer(deep_item));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().chain().find("recursion limit exceeded"), std::string::npos) << r.error().chain();
  // unknown keys are skipped without frames, however deep (no stack is used for them)
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // The deep value sits under an unknown key "x" ahead of the header; with code "00" and empty
  // items the answer must still succeed.
  auto skipped = extract_items("{\"response\":{\"x\":" + deep +
                               ",\"header\":{\"resultCode\":\"00\",\"resultMsg\":\"\"},"
                               "\"body\":{\"items\":{}}}}");
  ASSERT_TRUE(skipped) << skipped.error().chain();
}

// parse_i64 accepts an optional sign and digits with commas. A decimal point, a leading blank,
// empty text, a lone sign and an exponent all give 0, and so does a value one past the int64
// maximum; both limits themselves are read exactly.
TEST(Numbers, IntegerTexts) {
  struct Case {
    const char* text;
    std::int64_t want;
  } cases[] = {{"71,000", 71000},
               {"-350", -350},
               {"+5", 5},
               {"12.5", 0},
               {" 5", 0},
               {"", 0},
               {"-", 0},
               {"9223372036854775808", 0},
               {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
               {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
               {"1e3", 0}};
  for (const auto& c : cases) EXPECT_EQ(parse_i64(c.text), c.want) << c.text;
}

// parse_f64 accepts commas, a sign, a leading or trailing point and an exponent in either case.
// Empty text, an incomplete exponent, a leading blank and hex give 0.0, while "1e400" gives
// infinity rather than 0.
TEST(Numbers, FloatTexts) {
  struct Case {
    const char* text;
    double want;
  } cases[] = {{"1,234.5", 1234.5},
               {"-2.11", -2.11},
               {"+3", 3.0},
               {".5", 0.5},
               {"1.", 1.0},
               {"1e2", 100.0},
               {"1E-2", 0.01},
               {"", 0.0},
               {"-", 0.0},
               {"1e", 0.0},
               {" 1", 0.0},
               {"0x10", 0.0},
               {"1e400", std::numeric_limits<double>::infinity()}};
  for (const auto& c : cases) EXPECT_EQ(parse_f64(c.text), c.want) << c.text;
  // The infinity and NaN words are accepted whole and in any case, but a partial word such as
  // "infinit" reads as 0.
  EXPECT_TRUE(std::isinf(parse_f64("-Infinity")) && parse_f64("-Infinity") < 0);
  EXPECT_TRUE(std::isinf(parse_f64("INF")));
  EXPECT_TRUE(std::isnan(parse_f64("NaN")));
  EXPECT_EQ(parse_f64("infinit"), 0.0);
}

TEST(Mapping, PriceFromFirstItem) {
  auto items = extract_items(answer("\"item\":[" + kItem + ",{\"srtnCd\":\"000660\"}]"));
  ASSERT_TRUE(items);
  // Only the item passed in is read, so the second item's srtnCd never appears; source and
  // schema_version are fixed whatever the arguments.
  PriceResult p = price_from_item(items->front(), "0.1.0", "2026-12-14T00:00:00+00:00");
  EXPECT_EQ(p.ticker, "005930");
  EXPECT_EQ(p.price, 71000);
  EXPECT_EQ(p.change, -1500);
  EXPECT_DOUBLE_EQ(p.change_pct, -2.11);
  EXPECT_EQ(p.open, 72500);
  EXPECT_EQ(p.market_cap, 423000000000000);
  EXPECT_EQ(p.source, "KRX_OA");
  EXPECT_EQ(p.schema_version, "1.0");
  // an item without srtnCd or clpr gives empty text and zero, not the request's values
  PriceResult bare = price_from_item(KrxItem{}, "0.1.0", "t");
  EXPECT_EQ(bare.ticker, "");
  EXPECT_EQ(bare.price, 0);
}

// The candles keep the answer's order, so the later date comes first; nothing sorts them by date.
TEST(Mapping, CandlesInAnswerOrder) {
  KrxItem a, b;
  a.srtnCd = "005930";
  a.itmsNm = "삼성전자";
  a.basDt = "20261214";
  a.mkp = "1";
  a.hipr = "2";
  a.lopr = "3";
  a.clpr = "4";
  a.trqu = "5";
  b = a;
  b.basDt = "20261201";
  b.srtnCd = "other";
  OhlcvResult r = ohlcv_from_items({a, b}, "asked", "20261201", "20261214", "0.1.0", "t");
  // The ticker comes from the first item's srtnCd: neither the requested "asked" nor b's "other"
  // is used.
  EXPECT_EQ(r.ticker, "005930");
  EXPECT_EQ(r.count, 2u);
  EXPECT_EQ(r.records[0].date, "20261214");
  EXPECT_EQ(r.records[1].date, "20261201");
  EXPECT_EQ(r.records[0].open, 1);
  EXPECT_EQ(r.records[0].close, 4);
  EXPECT_EQ(r.records[0].volume, 5);
  // With no items the requested ticker is kept, the name stays empty and the count is 0.
  OhlcvResult none = ohlcv_from_items({}, "asked", "a", "b", "0.1.0", "t");
  EXPECT_EQ(none.ticker, "asked");
  EXPECT_EQ(none.name, "");
  EXPECT_EQ(none.count, 0u);
}

}  // namespace
}  // namespace kivo_fetch

/*
 * Tests the JSON round trip of the price and candle records. It checks the cache form's declared
 * key order and indentation, the value form's sorted compact keys, null for a non-finite
 * change_pct, and the reader's refusals. sample_price supplies a full record. price_with edits one
 * value in its written text, so each refusal case changes a single field of an otherwise valid
 * record. The candle test covers empty and filled results and a negative count. The last test pins
 * collected_at_now's offset form.
 */
#include "records.h"

#include "tevo_core/json_write.h"

#include <gtest/gtest.h>

#include <limits>

namespace kivo_fetch {
namespace {

using tevo_core::json_read::read_json;

PriceResult sample_price() {
  // Aggregate initialisation follows PriceResult's declaration order: ticker, name, price, change,
  // change_pct, volume, market_cap, high, low, open, then the four text fields.
  return {"005930",        "삼성전자", 71000, -1500, -2.11,    1234567,
          423000000000000, 72000,      70500, 72500, "KRX_OA", "2026-12-14T07:57:13.250+00:00",
          "0.1.0",         "1.0"};
}

// The true argument gives the indented form used for the cache file. The result is dereferenced
// without a check.
std::string write(const tevo_core::OrderedJson& j) { return *tevo_core::write_json(j, true); }

TEST(PriceRecord, CacheFormKeepsDeclaredOrderAndValueFormSortsKeys) {
  const std::string cache = write(to_ordered_json(sample_price()));
  EXPECT_EQ(cache,
            "{\n  \"ticker\": \"005930\",\n  \"name\": \"삼성전자\",\n  \"price\": 71000,\n  \"change\": -1500,\n"
            "  \"change_pct\": -2.11,\n  \"volume\": 1234567,\n  \"market_cap\": 423000000000000,\n"
            "  \"high\": 72000,\n  \"low\": 70500,\n  \"open\": 72500,\n  \"source\": \"KRX_OA\",\n"
            "  \"collected_at\": \"2026-12-14T07:57:13.250+00:00\",\n  \"tool_version\": \"0.1.0\",\n"
            "  \"schema_version\": \"1.0\"\n}");
  const std::string value = *tevo_core::write_json(to_json_value(sample_price()), false);
  EXPECT_EQ(value,
            "{\"change\":-1500,\"change_pct\":-2.11,\"collected_at\":\"2026-12-14T07:57:13.250+00:00\","
            "\"high\":72000,\"low\":70500,\"market_cap\":423000000000000,\"name\":\"삼성전자\",\"open\":72500,"
            "\"price\":71000,\"schema_version\":\"1.0\",\"source\":\"KRX_OA\",\"ticker\":\"005930\","
            "\"tool_version\":\"0.1.0\",\"volume\":1234567}");
}

TEST(PriceRecord, ReadsBackWhatItWrites) {
  auto back = read_json<PriceResult>(write(to_ordered_json(sample_price())));
  ASSERT_TRUE(back) << back.error().chain();
  EXPECT_EQ(back->name, "삼성전자");
  EXPECT_EQ(back->change, -1500);
  EXPECT_DOUBLE_EQ(back->change_pct, -2.11);
}

TEST(PriceRecord, NonFiniteChangeIsNullInBothForms) {
  auto p = sample_price();
  p.change_pct = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(to_ordered_json(p)["change_pct"].is_null());
  EXPECT_TRUE(to_json_value(p)["change_pct"].is_null());
}

// A valid cache-form record with one key's value text replaced.
std::string price_with(const std::string& key, const std::string& value) {
  tevo_core::OrderedJson j = to_ordered_json(sample_price());
  std::string text = write(j);
  const std::string needle = "\"" + key + "\": ";
  // The value starts right after `"key": ` and ends at the next comma or newline. A string value
  // instead ends after its closing quote, so a comma inside it cannot cut it short. For example,
  // key price with value 70000.0 turns 71000 into 70000.0.
  auto at = text.find(needle) + needle.size();
  auto end = text.find_first_of(",\n", at);
  if (text[at] == '"') end = text.find('"', at + 1) + 1;
  return text.replace(at, end - at, value);
}

TEST(PriceRecord, ReaderRefusals) {
  struct Case {
    std::string text;
    std::string error_start;
  } cases[] = {
      {price_with("price", "70000.0"), "invalid type: floating point `70000.0`, expected i64"},
      {price_with("price", "9223372036854775808"), "invalid value: integer `9223372036854775808`, expected i64"},
      {price_with("change_pct", "null"), "invalid type: null, expected f64"},
      {price_with("name", "null"), "invalid type: null, expected a string"},
      {"{\"ticker\":\"1\",\"ticker\":\"2\"}", "duplicate field `ticker`"},
      {"{\"ticker\":\"1\"}", "missing field `name`"},
  };
  // 9223372036854775808 is one past the largest int64, so it fails as a value, not a type. A
  // doubled ticker is reported before the missing name, and every message carries its position.
  for (const auto& c : cases) {
    auto r = read_json<PriceResult>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_TRUE(r.error().outermost().starts_with(c.error_start)) << r.error().outermost();
    EXPECT_NE(r.error().outermost().find(" at line "), std::string::npos);
  }
}

TEST(PriceRecord, ReaderTakesIntegerChangeAndSkipsUnknownKeys) {
  std::string text = price_with("change_pct", "2");
  // Inserted right after the opening brace, so the unknown key comes first and must be skipped
  // along with its nested values. It is not written back.
  text.insert(1, "\"extra\": {\"deep\": [1, 2]},");
  auto r = read_json<PriceResult>(text);
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(r->change_pct, 2.0);
  EXPECT_EQ(write(to_ordered_json(*r)).find("extra"), std::string::npos);
  // The integer 2 read as change_pct is written back as 2.0.
  EXPECT_NE(write(to_ordered_json(*r)).find("\"change_pct\": 2.0,"), std::string::npos);
}

TEST(PriceRecord, MissingToolVersionIsNamed) {
  std::string text = write(to_ordered_json(sample_price()));
  auto at = text.find(",\n  \"tool_version\"");
  // Erases from the comma ending the previous member up to the comma ending tool_version, so that
  // member goes and the text stays valid JSON.
  text.erase(at, text.find(",\n", at + 1) - at);
  auto r = read_json<PriceResult>(text);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().outermost().starts_with("missing field `tool_version`")) << r.error().outermost();
}

TEST(OhlcvRecordForms, EmptyAndFullResults) {
  OhlcvResult empty{"005930", "", {}, "20261201", "20261214", 0, "KRX_OA", "2026-12-14T07:57:13+00:00", "0.1.0", "1.0"};
  const std::string text = write(to_ordered_json(empty));
  EXPECT_NE(text.find("\"records\": [],"), std::string::npos);
  auto back = read_json<OhlcvResult>(text);
  ASSERT_TRUE(back) << back.error().chain();
  EXPECT_TRUE(back->records.empty());
  EXPECT_EQ(back->count, 0u);

  OhlcvResult full = empty;
  full.records.push_back({"20261214", 1, 2, 3, 4, 5});
  full.count = 1;
  // A candle's value form also sorts its keys: close comes first and volume last.
  EXPECT_EQ(*tevo_core::write_json(to_json_value(full)["records"][0], false),
            "{\"close\":4,\"date\":\"20261214\",\"high\":2,\"low\":3,\"open\":1,\"volume\":5}");
  std::string negative = write(to_ordered_json(full));
  // 10 is the length of "count": 1, so the replacement swaps exactly that member.
  negative.replace(negative.find("\"count\": 1"), 10, "\"count\": -1");
  auto refused = read_json<OhlcvResult>(negative);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().outermost().starts_with("invalid value: integer `-1`, expected u64"));
}

TEST(CollectedAt, UtcWithNumericOffset) {
  const std::string t = collected_at_now();
  EXPECT_TRUE(t.ends_with("+00:00")) << t;
  EXPECT_EQ(t.find('Z'), std::string::npos);
}

}  // namespace
}  // namespace kivo_fetch

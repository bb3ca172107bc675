/*
 * Tests the stock data reader: value_to_string, normalize_date and insert_first on JSON values
 * built in memory, and load_stock_vars on text written to one file in a fresh temporary directory.
 * The file cases inside one test overwrite that same file in turn. Failures are compared by their
 * outermost message, except the missing file, whose whole chain is checked.
 */
#include "tevo_core/stock_data.h"

#include "testing/testing.h"
#include "tevo_core/json_read.h"

#include <gtest/gtest.h>

#include <string>

namespace tevo_core::stock_data {
namespace {

using tevo_testing::TempDir;
using tevo_testing::write_file;

class StockVarsTest : public ::testing::Test {
 protected:
  // Declared before `file`, which is built from it, so this order must stay.
  TempDir dir;
  Path file = dir / "data.json";

  // With no ticker, any text holding the key "sources" fails with "ticker is required".
  Result<Variables> load(const std::string& text, std::optional<std::string> ticker = std::nullopt) {
    write_file(file, text);
    return load_stock_vars(file, ticker);
  }
  // The outermost message of a failed load, or "ok".
  std::string error_of(const std::string& text, std::optional<std::string> ticker = std::nullopt) {
    // The ticker is moved on, since the argument is a by-value copy.
    auto r = load(text, std::move(ticker));
    return r ? "ok" : r.error().outermost();
  }
};

TEST(ValueToString, ScalarsGiveTheirTextContainersAndNullNone) {
  struct Case {
    const char* json;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {"true", "true"},
      {"false", "false"},
      {"12", "12"},
      {"-3", "-3"},
      {"1.5", "1.5"},
      {"2.0", "2.0"},
      {"0.5", "0.5"},
      {"-0", "-0.0"},
      {"1e16", "1e16"},
      {"1e-7", "1e-7"},
      {"100000.0", "100000.0"},
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
      // too large for 64 bits: a double, in its shortest form
      {"18446744073709551616", "1.8446744073709552e19"},
      {"\"  Samsung \\u3000\"", "Samsung"},
      {"\"   \"", std::nullopt},
      {"\"\"", std::nullopt},
      {"null", std::nullopt},
      {"[1]", std::nullopt},
      {"{\"a\": 1}", std::nullopt},
  };
  for (const auto& c : cases) {
    auto v = read_json_value(c.json);
    // Stops the test on a case that does not parse, rather than comparing with nothing.
    ASSERT_TRUE(v) << c.json;
    EXPECT_EQ(value_to_string(*v), c.text) << c.json;
  }
}

TEST(NormalizeDate, OnlyEightAsciiDigitsGainHyphens) {
  EXPECT_EQ(normalize_date("20250307"), "2025-03-07");
  EXPECT_EQ(normalize_date("99999999"), "9999-99-99");  // no calendar check
  // The cases are one digit short, one digit long, a letter O, empty and full-width digits; none
  // is eight ASCII digits.
  for (const char* same : {"2025-03-07", "2025030", "202503071", "2025O307", "", "２０２５０３０７"})
    EXPECT_EQ(normalize_date(same), same);
}

TEST(InsertFirst, TheFirstAliasWithATextWinsOverwritingTheOldValue) {
  auto obj = read_json_value(R"({"a": null, "b": "  ", "c": [1], "d": " x ", "e": "y", "A": "z"})");
  ASSERT_TRUE(obj);
  Variables vars{{"v", "old"}};
  constexpr std::string_view none[] = {"a", "b", "c", "missing", "D"};
  // Every alias lacks a text: null, blank, an array, an absent key and "D", which does not match
  // "d" because keys compare exactly. So the old value stays.
  insert_first(vars, "v", *obj, none);
  EXPECT_EQ(vars.at("v"), "old");
  constexpr std::string_view some[] = {"a", "b", "d", "e"};
  // "d" is the first alias with a text, so "e" is never reached; " x " is trimmed.
  insert_first(vars, "v", *obj, some);
  EXPECT_EQ(vars.at("v"), "x");
}

TEST_F(StockVarsTest, FlatFormTakesOwnNamesFirstAndTheDateAsWritten) {
  // "stock_name" is blank, so "name" wins over "ISU_NM". "mrktTotAmt" stays "4.2e14" as written
  // and the date is not normalised. The ticker, change, open, high, low and change_pct are
  // dropped.
  auto r = load(R"({"stock_name": "   ", "name": "삼성전자", "ISU_NM": "other", "price": 71000,
      "TDD_CLSPRC": 1, "clpr": "70900", "trqu": 123, "per": 12.5, "pbr": 1.0, "mrktTotAmt": "4.2e14",
      "MKT_NM": "KOSPI", "basDt": "20250307", "change": 5, "open": 1, "high": 2, "low": 0,
      "change_pct": 0.5, "ticker": "X"})",
                "does-not-matter");
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(*r, (Variables{{"stock_name", "삼성전자"},
                           {"price", "71000"},
                           {"volume", "123"},
                           {"per", "12.5"},
                           {"pbr", "1.0"},
                           {"market_cap", "4.2e14"},
                           {"sector", "KOSPI"},
                           {"date", "20250307"}}));
  // the fetcher's price record keys
  r = load(R"({"ticker": "005930", "name": " Samsung ", "price": 1.5, "volume": 10, "market_cap": null,
      "date": "2025-03-07"})");
  // A null market_cap adds no key.
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (Variables{{"stock_name", "Samsung"}, {"price", "1.5"}, {"volume", "10"}, {"date", "2025-03-07"}}));
  r = load("{}");
  ASSERT_TRUE(r);
  // An empty flat object is not an error; only the collect-daily form reports that nothing was
  // usable.
  EXPECT_TRUE(r->empty());
}

TEST_F(StockVarsTest, CollectDailyPicksTheTickersFirstRowAndNormalisesDates) {
  const std::string doc = R"({"date": " ", "sources": {"krx_ohlcv": {"date": "20250306", "data": [
      "not a row",
      {"ISU_CD": 5930, "ISU_NM": "number code"},
      {"ISU_CD": "000660", "srtnCd": "005930", "ISU_NM": "other stock"},
      {"ISU_CD": null, "srtnCd": " 005930 ", "ISU_NM": "삼성전자", "name": "x", "TDD_CLSPRC": "71,000",
       "trqu": 5, "MKTCAP": 1e16, "SECT_TP_NM": "전기전자", "mkp": 70000, "TDD_HGPRC": 72000,
       "lopr": 69000, "vs": -300, "FLUC_RT": -0.42, "per": 9, "BAS_DD": null, "basDt": "20250307"},
      {"ISU_CD": "005930", "ISU_NM": "second row"}]}}})";
  // Rows that are not objects are skipped, and 5930 is not "005930". The third row has ISU_CD
  // "000660", so its srtnCd is never looked at. The fourth has a null ISU_CD, and its trimmed
  // srtnCd matches. The later matching row is ignored, "per" is not read in this form, and a null
  // BAS_DD falls through to basDt.
  auto r = load(doc, "005930");
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(*r, (Variables{{"stock_name", "삼성전자"},
                           {"price", "71,000"},
                           {"volume", "5"},
                           {"market_cap", "1e16"},
                           {"sector", "전기전자"},
                           {"open", "70000"},
                           {"high", "72000"},
                           {"low", "69000"},
                           {"change", "-300"},
                           {"change_pct", "-0.42"},
                           {"date", "2025-03-07"}}));
  // the document date when the row has none; the top-level date comes first
  r = load(R"({"sources": {"krx_ohlcv": {"date": "20250306", "data": [{"srtnCd": "1", "price": 2}]}}})", "1");
  ASSERT_TRUE(r);
  // The krx_ohlcv date "20250306" is normalised too.
  EXPECT_EQ(*r, (Variables{{"price", "2"}, {"date", "2025-03-06"}}));
  r = load(R"({"date": "2025-01-02", "sources": {"krx_ohlcv": {"date": "20250306", "data": [{"srtnCd": "1"}]}}})", "1");
  ASSERT_TRUE(r);
  // A date alone counts as a usable variable.
  EXPECT_EQ(*r, (Variables{{"date", "2025-01-02"}}));
}

TEST_F(StockVarsTest, BadFilesFailWithTheirMessages) {
  const std::string path = file.string();
  struct Case {
    std::string text;
    std::optional<std::string> ticker;
    std::string error;
  };
  // Its one row has a code and no known key; "5930" does not match "005930".
  const std::string rows = R"({"sources": {"krx_ohlcv": {"data": [{"ISU_CD": "005930", "junk": 1}]}}})";
  // A byte-order mark, trailing content and 129 levels of nesting fail in the parser. The overlong
  // bytes C0 80 are not UTF-8, so they fail while reading. A null "sources" still selects
  // collect-daily, and the ticker is checked before the data.
  const Case cases[] = {
      {"[]", std::nullopt, "flat data file must be a JSON object"},
      {"\"text\"", std::nullopt, "flat data file must be a JSON object"},
      {"12", std::nullopt, "flat data file must be a JSON object"},
      {"{", std::nullopt, "parsing data file JSON " + path},
      {"{} {}", std::nullopt, "parsing data file JSON " + path},
      {"", std::nullopt, "parsing data file JSON " + path},
      {"\xEF\xBB\xBF{}", std::nullopt, "parsing data file JSON " + path},
      {std::string(129, '[') + std::string(129, ']'), std::nullopt, "parsing data file JSON " + path},
      {"{\"a\": \"\xC0\x80\"}", std::nullopt, "reading data file " + path},
      {R"({"sources": null})", std::nullopt, "ticker is required when using collect-daily JSON " + path},
      {R"({"sources": null})", "005930", "collect-daily JSON is missing sources.krx_ohlcv.data"},
      {R"({"sources": {"krx_ohlcv": {"data": {}}}})", "005930", "collect-daily JSON is missing sources.krx_ohlcv.data"},
      {R"({"sources": {"krx_ohlcv": {"data": []}}})", "005930", "ticker 005930 not found in " + path},
      {rows, "5930", "ticker 5930 not found in " + path},
      {rows, "005930", "no usable variables found for ticker 005930"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text, c.ticker), c.error) << c.text;

  // nesting up to the limit still reads
  EXPECT_EQ(error_of("{\"a\": " + std::string(127, '[') + std::string(127, ']') + "}"), "ok");

  // The chain ends with the system's own cause.
  auto missing = load_stock_vars(dir / "missing.json", std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().chain(),
            "reading data file " + (dir / "missing.json").string() + ": No such file or directory");
  auto directory = load_stock_vars(dir.path(), std::nullopt);
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().outermost(), "reading data file " + dir.path().string());
}

}  // namespace
}  // namespace tevo_core::stock_data

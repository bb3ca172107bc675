/*
 * Pins down the exact text of the fetcher's output: digit grouping around group boundaries and at
 * the int64 minimum, the capitalisation's split into 조 and 억 units with the remainder below 억
 * dropped, the five-line price block with its change sign, the plain flag line, and the candle
 * table's widths counted in code points.
 */
#include "output.h"

#include "output_detail.h"

#include <gtest/gtest.h>

#include <limits>

namespace kivo_fetch {
namespace {

TEST(FmtNum, Groups) {
  struct Case {
    std::int64_t n;
    const char* want;
  } cases[] = {{0, "0"},
               {7, "7"},
               {999, "999"},
               {1000, "1,000"},
               {-1000, "-1,000"},
               {1001, "1,001"},
               {1234567, "1,234,567"},
               {-1500, "-1,500"},
               {std::numeric_limits<std::int64_t>::min(), "-9,223,372,036,854,775,808"}};
  for (const auto& c : cases) EXPECT_EQ(fmt_num(c.n), c.want) << c.n;
}

// 1000050000000 leaves 50,000,000 under 10^8, so only "1조" is shown. 1999999999999999 gives 1999조
// and 9,999억, and the 99,999,999 below that is dropped.
TEST(MarketCap, JoAndEok) {
  struct Case {
    std::int64_t m;
    const char* want;
  } cases[] = {{0, "0"},
               {-5000000000, "-5,000,000,000"},
               {99999999, "99,999,999"},
               {100000000, "1억"},
               {12345678901, "123억"},
               {1000000000000, "1조"},
               {1000050000000, "1조"},
               {3123456789012, "3조 1,234억"},
               {1234000000000000, "1234조"},
               {1999999999999999, "1999조 9,999억"}};
  for (const auto& c : cases) EXPECT_EQ(market_cap_text(c.m), c.want) << c.m;
}

// A fixed record in which only change_pct varies; its market cap of 3123456789012 gives "3조
// 1,234억".
PriceResult price(double change_pct) {
  PriceResult p;
  p.ticker = "005930";
  p.name = "삼성전자";
  p.price = 71000;
  p.change_pct = change_pct;
  p.volume = 1234567;
  p.market_cap = 3123456789012;
  p.open = 72500;
  p.high = 72000;
  p.low = 70500;
  return p;
}

TEST(PriceBlock, FiveLines) {
  EXPECT_EQ(price_text(price(1.25)),
            "삼성전자 (005930)\n"
            "  현재가: 71,000 (+1.25%)\n"
            "  거래량: 1,234,567\n"
            "  시가총액: 3조 1,234억\n"
            "  시가: 72,500 | 고가: 72,000 | 저가: 70,500\n");
  // Zero gets "+", a tiny value is shown without an exponent, NaN gets no sign and negative
  // infinity keeps its own minus.
  struct Case {
    double pct;
    const char* part;
  } cases[] = {{0.0, "(+0%)"},
               {-2.11, "(-2.11%)"},
               {3.0, "(+3%)"},
               {0.0000001, "(+0.0000001%)"},
               {std::numeric_limits<double>::quiet_NaN(), "(NaN%)"},
               {-std::numeric_limits<double>::infinity(), "(-inf%)"}};
  for (const auto& c : cases) EXPECT_NE(price_text(price(c.pct)).find(c.part), std::string::npos) << c.part;
}

TEST(PriceFlags, PlainNumbers) {
  auto p = price(-1.5);
  p.market_cap = 423000000000000;
  EXPECT_EQ(price_flags_text(p), "--price 71000 --change-pct -1.5 --volume 1234567 --market-cap 423000000000000\n");
  // 2.0 is printed as "2", with no trailing ".0".
  EXPECT_NE(price_flags_text(price(2.0)).find("--change-pct 2 "), std::string::npos);
}

TEST(CandleTable, WidthsCountCodePoints) {
  OhlcvResult r;
  r.ticker = "005930";
  r.name = "삼성전자";
  r.from = "20261201";
  r.to = "20261214";
  // The second row's date is longer than 10 code points and its volume wider than 12, so that row
  // runs longer than the others and nothing is cut.
  r.records = {{"20261214", 72500, 73000, 70500, 71000, 12345678}, {"2026-12-14-long", 1, 2, 3, 4, 1234567890123}};
  r.count = 7;  // shown as stored, even when it differs from the rows
  EXPECT_EQ(ohlcv_text(r),
            "삼성전자 (005930) OHLCV [20261201 ~ 20261214]\n"
            "  날짜               시가       고가       저가       종가          거래량\n"
            "  20261214     72,500   73,000   70,500   71,000   12,345,678\n"
            "  2026-12-14-long        1        2        3        4 1,234,567,890,123\n"
            "  (7 records)\n");
  OhlcvResult empty = r;
  empty.records.clear();
  empty.count = 0;
  // A table with no candles still has its header and its footer.
  EXPECT_TRUE(ohlcv_text(empty).ends_with("거래량\n  (0 records)\n"));
}

}  // namespace
}  // namespace kivo_fetch

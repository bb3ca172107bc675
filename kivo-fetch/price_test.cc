/*
 * Unit tests for the ticker list: the order, trimming and first-occurrence deduplication of
 * collect_tickers, and the quoting and control-character escaping of bracket_list.
 */
#include "price.h"

#include "price_detail.h"

#include <gtest/gtest.h>

namespace kivo_fetch {
namespace {

using List = std::vector<std::string>;

TEST(CollectTickers, FirstOccurrencesInTypedOrder) {
  struct Case {
    std::optional<std::string> ticker, tickers;
    List want;
  } cases[] = {
      {std::nullopt, " 005930, , 000660,005930 ", {"005930", "000660"}},
      {"005930", "005930,000660", {"005930", "000660"}},
      {std::nullopt, ",", {}},
      {std::nullopt, std::nullopt, {}},
      {"", std::nullopt, {""}},
      {" a ", "a, a", {" a ", "a"}},
      {std::nullopt, "\u3000x\u00a0,X", {"x", "X"}},
  };
  // The last case trims U+3000 and U+00A0 around x but keeps X apart from x, because the duplicate
  // match is case-sensitive.
  for (const auto& c : cases) EXPECT_EQ(collect_tickers(c.ticker, c.tickers), c.want);
}

TEST(BracketList, QuotedAndEscaped) {
  EXPECT_EQ(bracket_list({"005930", "000660"}), "[\"005930\", \"000660\"]");
  EXPECT_EQ(bracket_list({}), "[]");
  EXPECT_EQ(bracket_list({"a\"b\\c\n\x01"}), "[\"a\\\"b\\\\c\\n\\u{1}\"]");
  // control characters by code point: C0, DEL and C1 alike; other characters as they are
  EXPECT_EQ(bracket_list({"\x1b[0m\x7f", "a\u0085b\u009b1m", "\u00a0가\u00ff"}),
            "[\"\\u{1b}[0m\\u{7f}\", \"a\\u{85}b\\u{9b}1m\", \"\u00a0가\u00ff\"]");
}

}  // namespace
}  // namespace kivo_fetch

/*
 * Turns price and candle records into the text the fetcher prints. fmt_num groups digits in
 * threes, market_cap_text writes a capitalisation in 조 and 억 units, and the *_text functions build
 * the lines that the print_* functions write to standard output. pad counts code points rather
 * than bytes, so Korean labels and names take one column per character in the table.
 */
#include "output.h"

#include "output_detail.h"
#include "tevo_core/numbers.h"
#include "tevo_core/standard_output.h"
#include "tevo_core/text.h"

#include <fmt/format.h>

#include <cmath>

namespace kivo_fetch {

namespace {

constexpr std::int64_t kJo = 1'000'000'000'000;  // 10^12
constexpr std::int64_t kEok = 100'000'000;       // 10^8

// The display style writes 1.25 and 0.0000001 without an exponent, 2.0 as "2", and NaN and
// negative infinity as "NaN" and "-inf".
std::string display_float(double v) { return tevo_core::format_double(v, tevo_core::FloatStyle::Display); }

// Pads by code points, never cutting: `left` puts the text first, the blanks after.
std::string pad(const std::string& s, std::size_t width, bool left) {
  const std::size_t n = tevo_core::code_points(s);
  // Text at or over the width comes back unchanged, so a long cell widens its row instead of being
  // cut. For example, pad("abc", 5, false) gives "  abc".
  if (n >= width) return s;
  const std::string blanks(width - n, ' ');
  return left ? s + blanks : blanks + s;
}

std::string row(const std::string& c1, const std::string& c2, const std::string& c3, const std::string& c4,
                const std::string& c5, const std::string& c6) {
  // After a two-blank indent come the date (10 columns, left-aligned), the four prices (8 each,
  // right-aligned) and the volume (12, right-aligned), separated by single blanks.
  return "  " + pad(c1, 10, true) + " " + pad(c2, 8, false) + " " + pad(c3, 8, false) + " " + pad(c4, 8, false) + " " +
         pad(c5, 8, false) + " " + pad(c6, 12, false) + "\n";
}

}  // namespace

std::string fmt_num(std::int64_t n) {
  if (n == 0) return "0";
  // The magnitude is negated in unsigned arithmetic, so the int64 minimum gives
  // 9223372036854775808 instead of overflowing as a signed negation would.
  const std::uint64_t mag = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  const std::string digits = std::to_string(mag);
  std::string out;
  // The first group holds the leftover digits. For "1234567" (7 digits), 7 % 3 is 1, so the groups
  // are "1", "234" and "567", giving "1,234,567".
  const std::size_t first = digits.size() % 3 == 0 ? 3 : digits.size() % 3;
  out += digits.substr(0, first);
  for (std::size_t i = first; i < digits.size(); i += 3) {
    out += ',';
    out += digits.substr(i, 3);
  }
  return n < 0 ? "-" + out : out;
}

std::string market_cap_text(std::int64_t m) {
  if (m >= kJo) {
    // For 3123456789012, jo is 3 and rest is 123456789012; rest / kEok is 1234, so the text is "3조
    // 1,234억". A rest under 10^8 is dropped, so 1000050000000 gives "1조". jo itself is not
    // grouped, as in "1234조".
    const std::int64_t jo = m / kJo;
    const std::int64_t rest = m % kJo;
    if (rest < kEok) return fmt::format("{}조", jo);
    return fmt::format("{}조 {}억", jo, fmt_num(rest / kEok));
  }
  // Negatives fall below kEok too, so they get plain grouping.
  if (m < kEok) return fmt_num(m);
  // Here m lies between 10^8 and 10^12, so for example 12345678901 gives "123억".
  return fmt::format("{}억", fmt_num((m % kJo) / kEok));
}

std::string price_text(const PriceResult& r) {
  // Only the "+" is added here: a negative value already carries its minus from display_float.
  const char* sign = r.change_pct >= 0.0 ? "+" : "";  // false for NaN and negatives
  std::string out = fmt::format("{} ({})\n", r.name, r.ticker);
  out += fmt::format("  현재가: {} ({}{}%)\n", fmt_num(r.price), sign, display_float(r.change_pct));
  out += fmt::format("  거래량: {}\n", fmt_num(r.volume));
  out += fmt::format("  시가총액: {}\n", market_cap_text(r.market_cap));
  out += fmt::format("  시가: {} | 고가: {} | 저가: {}\n", fmt_num(r.open), fmt_num(r.high), fmt_num(r.low));
  return out;
}

std::string ohlcv_text(const OhlcvResult& r) {
  std::string out = fmt::format("{} ({}) OHLCV [{} ~ {}]\n", r.name, r.ticker, r.from, r.to);
  out += row("날짜", "시가", "고가", "저가", "종가", "거래량");
  for (const auto& c : r.records)
    out += row(c.date, fmt_num(c.open), fmt_num(c.high), fmt_num(c.low), fmt_num(c.close), fmt_num(c.volume));
  out += fmt::format("  ({} records)\n", r.count);
  return out;
}

std::string price_flags_text(const PriceResult& r) {
  // The flag line uses the raw numbers, with no grouping, so they can be passed back as arguments.
  return fmt::format("--price {} --change-pct {} --volume {} --market-cap {}\n", r.price, display_float(r.change_pct),
                     r.volume, r.market_cap);
}

void print_price(const PriceResult& r) { tevo_core::write_standard_output(price_text(r)); }
void print_ohlcv(const OhlcvResult& r) { tevo_core::write_standard_output(ohlcv_text(r)); }
void print_price_flags(const PriceResult& r) { tevo_core::write_standard_output(price_flags_text(r)); }

}  // namespace kivo_fetch

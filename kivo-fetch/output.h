// The text forms of the records: the price block, the candle table and the flag line.
// The `*_text` functions build the lines (each ending in a line feed); the `print_*`
// functions write them to standard output.
#pragma once

#include "records.h"

#include <cstdint>
#include <string>

namespace kivo_fetch {

// Thousands separators: 1234567 gives "1,234,567", -1500 gives "-1,500".
std::string fmt_num(std::int64_t n);

// The market capitalisation in 조 and 억 ("3조 1,234억", "123억"); below 10^8 or
// negative, the grouped number.
std::string market_cap_text(std::int64_t m);

// Five lines: name and ticker, price with its change, volume, capitalisation, open/high/low.
std::string price_text(const PriceResult& r);
// Title, header, one row per candle, footer; widths count code points, nothing is cut.
std::string ohlcv_text(const OhlcvResult& r);
// "--price {} --change-pct {} --volume {} --market-cap {}", numbers plain.
std::string price_flags_text(const PriceResult& r);

void print_price(const PriceResult& r);
void print_ohlcv(const OhlcvResult& r);
void print_price_flags(const PriceResult& r);

}  // namespace kivo_fetch

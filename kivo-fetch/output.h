// The text forms of the records: the price block, the candle table and the flag line,
// written to standard output (the lines themselves are built in output_detail.h).
#pragma once

#include "records.h"

#include <cstdint>
#include <string>

namespace kivo_fetch {

// Thousands separators: 1234567 gives "1,234,567", -1500 gives "-1,500". Only this
// module calls it; kept public as the fetcher's named number format.
std::string fmt_num(std::int64_t n);

// Five lines: name and ticker, price with its change, volume, capitalisation, open/high/low.
void print_price(const PriceResult& r);
// Title, header, one row per candle, footer; widths count code points, nothing is cut.
void print_ohlcv(const OhlcvResult& r);
// "--price {} --change-pct {} --volume {} --market-cap {}", numbers plain, and a line feed.
void print_price_flags(const PriceResult& r);

}  // namespace kivo_fetch

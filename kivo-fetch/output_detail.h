// The lines the print_* functions of output.h write, each ending in a line feed. For
// output.cc and its test.
#pragma once

#include "records.h"

#include <cstdint>
#include <string>

namespace kivo_fetch {

// The market capitalisation in 조 and 억 ("3조 1,234억", "123억"); below 10^8 or
// negative, the grouped number.
std::string market_cap_text(std::int64_t m);

// print_price's five lines.
std::string price_text(const PriceResult& r);
// print_ohlcv's table.
std::string ohlcv_text(const OhlcvResult& r);
// print_price_flags's line.
std::string price_flags_text(const PriceResult& r);

}  // namespace kivo_fetch

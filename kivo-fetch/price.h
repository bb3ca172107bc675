// The price subcommand: current prices of a ticker list, one request a ticker not
// answered from the daily cache.
#pragma once

#include "cli.h"
#include "fetch_setup.h"
#include "tevo_core/error.h"

#include <optional>
#include <string>
#include <vector>

namespace kivo_fetch {

// The ticker list: `ticker` as typed, then each comma-separated piece of `tickers`
// trimmed of Unicode white space, empty and repeated pieces skipped.
std::vector<std::string> collect_tickers(const std::optional<std::string>& ticker,
                                         const std::optional<std::string>& tickers);

// The ticker list as ["005930", "000660"]: a quotation mark or backslash inside after a
// backslash, \n, \r, \t and \0 as such, every other control character (U+0000 to
// U+001F, U+007F to U+009F) as \u{hex} of its code point.
std::string bracket_list(const std::vector<std::string>& items);

// The subcommand: 0 (a ticker that fails is a warning), or 10 after the failed
// outcome of a missing ticker list or key; the error of a client that cannot be built.
tevo_core::Result<int> run_price(const Price& p, const RunContext& run);

}  // namespace kivo_fetch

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
// trimmed of Unicode white space, empty and repeated pieces skipped. Only run_price
// calls it; kept public as the subcommand's named entry point.
std::vector<std::string> collect_tickers(const std::optional<std::string>& ticker,
                                         const std::optional<std::string>& tickers);

// The subcommand: 0 (a ticker that fails is a warning), or 10 after the failed
// outcome of a missing ticker list or key; the error of a client that cannot be built.
tevo_core::Result<int> run_price(const Price& p, const RunContext& run);

}  // namespace kivo_fetch

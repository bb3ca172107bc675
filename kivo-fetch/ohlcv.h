// The ohlcv subcommand: the daily candles of one ticker over a range of days, through
// the daily cache.
#pragma once

#include "cli.h"
#include "fetch_setup.h"
#include "tevo_core/error.h"

namespace kivo_fetch {

// The subcommand: 0, or 10 after the failed outcome of a missing key; the error of a
// failed candle fetch or of a client that cannot be built.
tevo_core::Result<int> run_ohlcv(const Ohlcv& o, const RunContext& run);

}  // namespace kivo_fetch

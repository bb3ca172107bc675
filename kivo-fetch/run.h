// One kivo-fetch run: the configuration, then the subcommand (price.h, ohlcv.h).
#pragma once

#include "cli.h"
#include "tevo_core/error.h"
#include "tevo_core/run_start.h"

namespace kivo_fetch {

// The run; gives the process status (0, or 10 after the failed outcomes of a missing
// ticker list or API key), or an error that the entry prints as "Error: {chain}": a
// failed candle fetch, or a client that cannot be built ("building HTTP client: ..."),
// which the first request that needs it finds out.
tevo_core::Result<int> run(const Cli& cli, const tevo_core::RunStart& start);

}  // namespace kivo_fetch

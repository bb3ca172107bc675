/*
 * Loads the configuration named on the command line, or its defaults, and bundles it with the CLI
 * and run start into a RunContext. It then passes the context to the price subcommand, or to ohlcv
 * for any other command.
 */
#include "run.h"

#include "fetch_setup.h"
#include "ohlcv.h"
#include "price.h"
#include "tevo_core/config.h"

#include <variant>

namespace kivo_fetch {

tevo_core::Result<int> run(const Cli& cli, const tevo_core::RunStart& start) {
  const auto config = tevo_core::TevoConfig::load_or_defaults(cli.config);
  const RunContext context{cli, config, start};
  if (const auto* p = std::get_if<Price>(&cli.command)) return run_price(*p, context);
  return run_ohlcv(std::get<Ohlcv>(cli.command), context);
}

}  // namespace kivo_fetch

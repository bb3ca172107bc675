// kivo-fetch: current prices and daily candles from the stock price service, through a daily cache.
#include "cli.h"
#include "run.h"
#include "tevo_core/finish.h"
#include "tevo_core/run_start.h"

int main(int argc, char** argv) {
  const auto start = tevo_core::begin_run(argc, argv);
  auto cli = kivo_fetch::parse_cli(start.words);
  if (!cli) return cli.error();
  return tevo_core::exit_after_error_chain(kivo_fetch::run(*cli, start));
}

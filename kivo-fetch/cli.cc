/*
 * Builds the kivo-fetch command line with CLI11 and parses it into a Cli value. The same
 * GlobalOptions are attached to the app and to each subcommand, so global options may stand on
 * either side of the subcommand. After parsing, the global values are read back from
 * GlobalOptions, and the command variant is chosen by which subcommand parsed.
 */
#include "cli.h"

#include "tevo_core/cli.h"

#include <CLI/CLI.hpp>

namespace kivo_fetch {

using namespace tevo_core;

std::expected<Cli, int> parse_cli(std::vector<std::string> words) {
  auto app = make_app(kTool, "Fetch Korean stock data from KRX Open API");
  // Exactly one subcommand must be given, so an empty word list ends as a usage error.
  app->require_subcommand(1, 1);

  GlobalOptions g;
  g.text("--format", "FORMAT", "Output format: \"flags\" for shell-friendly piping", true)
      .text("--config", "CONFIG", kConfigHelp)
      .flag("--no-cache", "Skip local Stock/data/cache lookup and always call the API");
  g.add_to(*app);

  std::string p_ticker, p_tickers;
  CLI::App* price_cmd = app->add_subcommand("price", "Current price data");
  CLI::Option* ticker_opt = text_option(*price_cmd, "--ticker", p_ticker, "TICKER", "Single ticker code (e.g. 005930)");
  CLI::Option* tickers_opt =
      text_option(*price_cmd, "--tickers", p_tickers, "TICKERS", "Comma-separated ticker codes (e.g. 005930,000660)");
  // Adding the globals at this level too is what lets them follow the subcommand name.
  g.add_to(*price_cmd);

  Ohlcv ohlcv;
  CLI::App* ohlcv_cmd = app->add_subcommand("ohlcv", "OHLCV daily candle data");
  text_option(*ohlcv_cmd, "--ticker", ohlcv.ticker, "TICKER", "Ticker code (e.g. 005930)")->required();
  text_option(*ohlcv_cmd, "--from", ohlcv.from, "FROM", "Start date YYYYMMDD")->required();
  text_option(*ohlcv_cmd, "--to", ohlcv.to, "TO", "End date YYYYMMDD")->required();
  g.add_to(*ohlcv_cmd);

  add_help_subcommand(*app);

  // A help, version or usage outcome ends here with its exit code, and no Cli is built.
  if (auto code = parse_or_exit(*app, std::move(words))) return std::unexpected(*code);

  Cli cli;
  cli.common = g.common();
  cli.format = g.value("--format");
  cli.config = g.path("--config");
  cli.no_cache = g.flag_set("--no-cache");
  if (price_cmd->parsed()) {
    Price p;
    // The count separates an absent option from an empty one: "--ticker=" is present and sets
    // ticker to "".
    if (ticker_opt->count() > 0) p.ticker = p_ticker;
    if (tickers_opt->count() > 0) p.tickers = p_tickers;
    cli.command = p;
  } else {
    cli.command = ohlcv;
  }
  return cli;
}

}  // namespace kivo_fetch

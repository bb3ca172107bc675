#include "cli.h"

#include <CLI/CLI.hpp>

#include "tevo_core/cli.h"

namespace kivo_fetch {

using tevo_core::CommonArgs;

namespace {

// The global options as one command level holds them.
struct Level {
  CommonArgs common;
  std::string format, config;
  bool no_cache = false;
  CLI::Option* format_opt = nullptr;
  CLI::Option* config_opt = nullptr;
};

CLI::Option* once(CLI::Option* o) { return o->multi_option_policy(CLI::MultiOptionPolicy::Throw); }

void add_globals(CLI::App& app, Level& lv) {
  CommonArgs::augment_args(app, lv.common);
  lv.format_opt = once(app.add_option("--format", lv.format, "Output format: \"flags\" for shell-friendly piping")
                           ->type_name("FORMAT")
                           ->check(tevo_core::utf8_text()));
  lv.config_opt = once(
      app.add_option("--config", lv.config, "Path to config file (default: ~/.config/tevo-tools/config.toml)")
          ->type_name("CONFIG"));
  once(app.add_flag("--no-cache", lv.no_cache, "Skip local Stock/data/cache lookup and always call the API"));
}

CLI::Option* text_option(CLI::App& app, const std::string& name, std::string& storage, const std::string& value_name,
                         const std::string& help) {
  return once(app.add_option(name, storage, help)->type_name(value_name)->check(tevo_core::utf8_text()));
}

}  // namespace

std::expected<Cli, int> parse_cli(std::vector<std::string> words) {
  auto app = tevo_core::make_app(kTool, "Fetch Korean stock data from KRX Open API");
  app->require_subcommand(1, 1);

  Level top;
  add_globals(*app, top);

  std::string p_ticker, p_tickers;
  Level price_lv;
  CLI::App* price_cmd = app->add_subcommand("price", "Current price data");
  CLI::Option* ticker_opt = text_option(*price_cmd, "--ticker", p_ticker, "TICKER", "Single ticker code (e.g. 005930)");
  CLI::Option* tickers_opt = text_option(*price_cmd, "--tickers", p_tickers, "TICKERS",
                                         "Comma-separated ticker codes (e.g. 005930,000660)");
  add_globals(*price_cmd, price_lv);

  Ohlcv ohlcv;
  Level ohlcv_lv;
  CLI::App* ohlcv_cmd = app->add_subcommand("ohlcv", "OHLCV daily candle data");
  text_option(*ohlcv_cmd, "--ticker", ohlcv.ticker, "TICKER", "Ticker code (e.g. 005930)")->required();
  text_option(*ohlcv_cmd, "--from", ohlcv.from, "FROM", "Start date YYYYMMDD")->required();
  text_option(*ohlcv_cmd, "--to", ohlcv.to, "TO", "End date YYYYMMDD")->required();
  add_globals(*ohlcv_cmd, ohlcv_lv);

  tevo_core::add_help_subcommand(*app);

  if (auto code = tevo_core::parse_or_exit(*app, std::move(words))) return std::unexpected(*code);

  const Level& sub = price_cmd->parsed() ? price_lv : ohlcv_lv;
  Cli cli;
  cli.common = top.common.merged(sub.common);
  auto pick = [&](CLI::Option* Level::*opt, std::string Level::*value) -> std::optional<std::string> {
    if ((sub.*opt)->count() > 0) return sub.*value;
    if ((top.*opt)->count() > 0) return top.*value;
    return std::nullopt;
  };
  cli.format = pick(&Level::format_opt, &Level::format);
  if (auto c = pick(&Level::config_opt, &Level::config)) cli.config = tevo_core::Path(*c);
  cli.no_cache = top.no_cache || sub.no_cache;
  if (price_cmd->parsed()) {
    Price p;
    if (ticker_opt->count() > 0) p.ticker = p_ticker;
    if (tickers_opt->count() > 0) p.tickers = p_tickers;
    cli.command = p;
  } else {
    cli.command = ohlcv;
  }
  return cli;
}

}  // namespace kivo_fetch

// kivo-fetch's command line: the price and ohlcv subcommands and the global options
// that may stand before or after the subcommand.
#pragma once

#include "tevo_core/common_args.h"
#include "tevo_core/paths.h"

#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kivo_fetch {

inline constexpr const char* kTool = "kivo-fetch";

// Current prices of one or more tickers; either option, both or neither may be given.
struct Price {
  std::optional<std::string> ticker;
  std::optional<std::string> tickers;
};

// Daily candles of one ticker; the days are texts as typed (meant as YYYYMMDD).
struct Ohlcv {
  std::string ticker;
  std::string from;
  std::string to;
};

using Commands = std::variant<Price, Ohlcv>;

// The parsed command line; global values given after the subcommand win, flags add up.
struct Cli {
  Commands command;
  tevo_core::CommonArgs common;
  std::optional<std::string> format;
  std::optional<tevo_core::Path> config;
  bool no_cache = false;
};

// Parses the words after the program name, or gives the exit code after help or
// version (0) or a usage error (2; also for no words at all).
std::expected<Cli, int> parse_cli(std::vector<std::string> words);

}  // namespace kivo_fetch

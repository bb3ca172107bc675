// kivo-snapshot's command line.
#pragma once

#include "kivo_stock/stock_doc.h"

#include <expected>
#include <string>
#include <vector>

namespace kivo_snapshot {

inline constexpr const char* kTool = "kivo-snapshot";

// The parsed command line; `variant` holds the snapshot mode (--mode); there is no --name.
using Cli = kivo_stock::StockArgs;

// Parses the words after the program name into a Cli, or gives the exit code after
// help or version (0) or a usage error (2).
std::expected<Cli, int> parse_cli(std::vector<std::string> words);

}  // namespace kivo_snapshot

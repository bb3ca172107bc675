/*
 * Parses kivo-snapshot's command line through the shared stock parser with a --mode option
 * defaulting to "deep".
 */
#include "cli.h"

namespace kivo_snapshot {

std::expected<Cli, int> parse_cli(std::vector<std::string> words) {
  const kivo_stock::CliSpec shape{
      kTool, "Generate mode-specific stock snapshot table skeleton", false, "--mode", "MODE", "deep", "Snapshot mode"};
  return kivo_stock::parse_stock_cli(shape, std::move(words));
}

}  // namespace kivo_snapshot

/*
 * Parses kivo-journal's arguments through the shared stock parser, adding --type TYPE with the
 * default decision.
 */
#include "cli.h"

namespace kivo_journal {

std::expected<Cli, int> parse_cli(std::vector<std::string> words) {
  const kivo_stock::CliSpec shape{
      kTool, "Generate stock analysis journal document skeleton", true, "--type", "TYPE", "decision", "Journal type"};
  return kivo_stock::parse_stock_cli(shape, std::move(words));
}

}  // namespace kivo_journal

/*
 * Registers the close options, the common flags and --config on one app, parses the words, and
 * copies the values into a Cli only after parsing succeeds; otherwise it returns the exit code.
 */
#include "cli.h"

#include "tevo_core/cli.h"

#include <CLI/CLI.hpp>

namespace dalm_close {

using namespace tevo_core;

std::expected<Cli, int> parse_cli(std::vector<std::string> words) {
  auto app = make_app(kTool, "Authoritatively close TEVO artifacts with terminal state and proof");
  Cli cli;
  CloseOptions close(*app);
  CommonArgs::augment_args(*app, cli.common);
  std::string config;
  auto* config_opt = add_config_option(*app, config, "Override config file path");

  if (auto code = parse_or_exit(*app, std::move(words))) return std::unexpected(*code);
  cli.close = close.values();
  cli.config = given_path(config_opt, config);
  return cli;
}

}  // namespace dalm_close

/*
 * Builds the parser from a required --env text option, the common flags and --config, then parses
 * the words. Help, version or a usage error come back as the exit code instead of a Cli.
 */
#include "cli.h"

#include "tevo_core/cli.h"

#include <CLI/CLI.hpp>

namespace dalm_session {

using namespace tevo_core;

std::expected<Cli, int> parse_cli(std::vector<std::string> words) {
  Cli cli;
  std::string config_text;
  auto app = make_app(kTool, "Generate session codes for TEVO agents");
  text_option(*app, "--env", cli.env, "ENV", "Agent environment code (e.g. CC, CA, CB)")->required();
  CommonArgs::augment_args(*app, cli.common);
  CLI::Option* config = add_config_option(*app, config_text);
  if (auto code = parse_or_exit(*app, std::move(words))) return std::unexpected(*code);
  // config_text is filled only by the parse, so the path is taken after parse_or_exit has run.
  cli.config = given_path(config, config_text);
  return cli;
}

}  // namespace dalm_session

/*
 * Builds dalm-save's parser with a required --from, the common flags and an optional --config,
 * then turns the parsed strings into a Cli's paths or returns parsing's exit code.
 */
#include "cli.h"

#include "tevo_core/cli.h"

#include <CLI/CLI.hpp>

namespace dalm_save {

using namespace tevo_core;

std::expected<Cli, int> parse_cli(std::vector<std::string> words) {
  Cli cli;
  std::string from, config;  // paths keep their raw bytes
  auto app = make_app(kTool, "Authoritatively save TEVO artifacts from a structured request");
  once(app->add_option("--from", from, "Path to an ArtifactSaveRequest JSON file")->required()->type_name("FROM"));
  CommonArgs::augment_args(*app, cli.common);
  auto* config_opt = add_config_option(*app, config, "Override config file path");
  if (auto code = parse_or_exit(*app, std::move(words))) return std::unexpected(*code);
  // Paths are built only after a successful parse, and --from is required, so from always holds
  // the given request file here.
  cli.from = Path(from);
  cli.config = given_path(config_opt, config);
  return cli;
}

}  // namespace dalm_save

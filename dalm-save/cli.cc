#include "cli.h"

#include <CLI/CLI.hpp>

#include "tevo_core/cli.h"

namespace dalm_save {

using namespace tevo_core;

std::expected<Cli, int> parse_cli(std::vector<std::string> words) {
  Cli cli;
  std::string from, config;  // paths keep their raw bytes
  auto app = make_app(kTool, "Authoritatively save TEVO artifacts from a structured request");
  app->add_option("--from", from, "Path to an ArtifactSaveRequest JSON file")
      ->required()
      ->type_name("FROM")
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  CommonArgs::augment_args(*app, cli.common);
  auto* config_opt = app->add_option("--config", config, "Override config file path")
                         ->type_name("CONFIG")
                         ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  if (auto code = parse_or_exit(*app, std::move(words))) return std::unexpected(*code);
  cli.from = Path(from);
  if (config_opt->count() > 0) cli.config = Path(config);
  return cli;
}

}  // namespace dalm_save

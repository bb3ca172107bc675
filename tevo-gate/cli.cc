#include "cli.h"

#include <CLI/CLI.hpp>

#include "tevo_core/cli.h"
#include "tevo_core/cli_values.h"

namespace tevo_gate {

using namespace tevo_core;

std::expected<Cli, int> parse_cli(std::vector<std::string> words) {
  auto app = make_app(kTool, "Read-only save/close gate evaluation");
  app->require_subcommand(1, 1);
  CommonArgs top, save_common, close_common;
  std::string config;
  auto* config_opt = app->add_option("--config", config, "Override config file path")
                         ->type_name("CONFIG")
                         ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  CommonArgs::augment_args(*app, top);

  CLI::App* save_cmd = app->add_subcommand("save", "Evaluate whether an artifact save would be allowed");
  std::string from;
  save_cmd->add_option("--from", from, "Path to an ArtifactSaveRequest JSON file")
      ->type_name("FROM")
      ->required()
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  CommonArgs::augment_args(*save_cmd, save_common);

  CLI::App* close_cmd = app->add_subcommand("close", "Evaluate whether an artifact close would be allowed");
  CloseOptions close(*close_cmd);
  CommonArgs::augment_args(*close_cmd, close_common);

  add_help_subcommand(*app);

  if (auto code = refuse_option_names_as_values(*app, words)) return std::unexpected(*code);
  if (auto code = parse_or_exit(*app, std::move(words))) return std::unexpected(*code);

  Cli cli;
  if (config_opt->count() > 0) cli.config = Path(config);
  if (save_cmd->parsed()) {
    cli.command = Save{Path(from)};
    cli.common = top.merged(save_common);
  } else {
    cli.command = Close{close.values()};
    cli.common = top.merged(close_common);
  }
  return cli;
}

}  // namespace tevo_gate

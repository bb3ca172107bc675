/*
 * Builds tevo-gate's parser with exactly one of the save and close subcommands and --config at the
 * top level only. The common flags are added to every level through one GlobalOptions. The parsed
 * values are then turned into a Cli, or into the exit code that parse_or_exit gives.
 */
#include "cli.h"

#include "tevo_core/cli.h"

#include <CLI/CLI.hpp>

namespace tevo_gate {

using namespace tevo_core;

std::expected<Cli, int> parse_cli(std::vector<std::string> words) {
  auto app = make_app(kTool, "Read-only save/close gate evaluation");
  // Exactly one subcommand is required; none at all is a usage error with exit 2.
  app->require_subcommand(1, 1);
  std::string config;
  auto* config_opt = add_config_option(*app, config, "Override config file path");  // the top level only
  GlobalOptions globals;                                                            // the common flags, on every level
  // The same GlobalOptions is added to every level, so a flag given before or after the subcommand
  // lands in one CommonArgs.
  globals.add_to(*app);

  CLI::App* save_cmd = app->add_subcommand("save", "Evaluate whether an artifact save would be allowed");
  std::string from;
  // once allows --from only a single time; a second --from is a usage error.
  once(save_cmd->add_option("--from", from, "Path to an ArtifactSaveRequest JSON file")->type_name("FROM")->required());
  globals.add_to(*save_cmd);

  CLI::App* close_cmd = app->add_subcommand("close", "Evaluate whether an artifact close would be allowed");
  CloseOptions close(*close_cmd);
  globals.add_to(*close_cmd);

  add_help_subcommand(*app);

  if (auto code = parse_or_exit(*app, std::move(words))) return std::unexpected(*code);

  Cli cli;
  cli.config = given_path(config_opt, config);
  cli.common = globals.common();
  if (save_cmd->parsed()) {
    cli.command = Save{Path(from)};
  } else {
    cli.command = Close{close.values()};
  }
  return cli;
}

}  // namespace tevo_gate

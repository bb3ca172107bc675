/*
 * Builds tevo-lint's CLI11 parser with exactly one subcommand, artifact or db. The global options
 * are registered on the app and on each subcommand, so they may stand on either side of it. The
 * parse is then turned into a Cli.
 */
#include "cli.h"

#include "tevo_core/cli.h"

#include <CLI/CLI.hpp>

namespace tevo_lint {

using namespace tevo_core;

std::expected<Cli, int> parse_cli(std::vector<std::string> words) {
  auto app = make_app(kTool, "Lint TEVO artifacts and database health");
  // Exactly one subcommand; none or two is a usage error from parse_or_exit.
  app->require_subcommand(1, 1);
  GlobalOptions g;
  g.text("--config", "CONFIG", kConfigHelp);
  g.add_to(*app);

  Artifact artifact;
  CLI::App* artifact_cmd = app->add_subcommand("artifact", "Lint a markdown artifact file for unfilled slots");
  artifact_cmd->add_option("FILE", artifact.file, "Path to the markdown file to lint")
      ->type_name("")
      ->required()
      ->check(utf8_text());
  once(artifact_cmd->add_flag("--list-empty", artifact.list_empty,
                              "Only report empty slots without failing on filled ones"));
  g.add_to(*artifact_cmd);
  CLI::App* db_cmd = app->add_subcommand("db", "Check TEVO database health and table existence");
  g.add_to(*db_cmd);
  add_help_subcommand(*app);

  // Help, version and usage errors end here with their exit code.
  if (auto rc = parse_or_exit(*app, std::move(words))) return std::unexpected(*rc);

  Cli cli;
  if (artifact_cmd->parsed()) {
    cli.command = artifact;
  } else {
    cli.command = Db{};
  }
  cli.common = g.common();
  cli.config = g.path("--config");
  return cli;
}

}  // namespace tevo_lint

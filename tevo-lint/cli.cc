#include "cli.h"

#include <CLI/CLI.hpp>

#include "tevo_core/cli.h"

namespace tevo_lint {

using namespace tevo_core;

namespace {

// The global options as one command level holds them.
struct Level {
  CommonArgs common;
  std::string config;
  CLI::Option* config_opt = nullptr;
};

void add_globals(CLI::App& app, Level& lv) {
  lv.config_opt = app.add_option("--config", lv.config, "Path to config file (default: ~/.config/tevo-tools/config.toml)")
                      ->type_name("CONFIG")
                      ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  CommonArgs::augment_args(app, lv.common);
}

}  // namespace

std::expected<Cli, int> parse_cli(std::vector<std::string> words) {
  auto app = make_app(kTool, "Lint TEVO artifacts and database health");
  app->require_subcommand(1, 1);
  Level top, artifact_lv, db_lv;
  add_globals(*app, top);

  Artifact artifact;
  CLI::App* artifact_cmd = app->add_subcommand("artifact", "Lint a markdown artifact file for unfilled slots");
  artifact_cmd->add_option("FILE", artifact.file, "Path to the markdown file to lint")
      ->type_name("")
      ->required()
      ->check(utf8_text());
  artifact_cmd->add_flag("--list-empty", artifact.list_empty, "Only report empty slots without failing on filled ones")
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  add_globals(*artifact_cmd, artifact_lv);

  CLI::App* db_cmd = app->add_subcommand("db", "Check TEVO database health and table existence");
  add_globals(*db_cmd, db_lv);
  add_help_subcommand(*app);

  if (auto rc = parse_or_exit(*app, std::move(words))) return std::unexpected(*rc);

  Cli cli;
  const Level* sub = nullptr;
  if (artifact_cmd->parsed()) {
    sub = &artifact_lv;
    cli.command = artifact;
  } else if (db_cmd->parsed()) {
    sub = &db_lv;
    cli.command = Db{};
  } else {
    return std::unexpected(2);  // not reached: a subcommand is required
  }
  cli.common = top.common.merged(sub->common);
  if (sub->config_opt->count() > 0) {
    cli.config = Path(sub->config);
  } else if (top.config_opt->count() > 0) {
    cli.config = Path(top.config);
  }
  return cli;
}

}  // namespace tevo_lint

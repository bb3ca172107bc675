/*
 * Builds tevo-status's command line with CLI11. It has five subcommands, and each one also takes
 * the global options, so --json, --config and the rest are accepted before or after the
 * subcommand. parse_or_exit returns an exit code for help, version or usage errors. Otherwise the
 * parsed subcommand becomes one StatusCmd alternative, and the options are read back from the
 * shared GlobalOptions.
 */
#include "cli.h"

#include "tevo_core/cli.h"

#include <CLI/CLI.hpp>

namespace tevo_status {

using namespace tevo_core;

std::expected<Cli, int> parse_cli(std::vector<std::string> words) {
  auto app = make_app(kTool, "Query TEVO system status and health");
  // Exactly one subcommand is required: none, or two such as "summary health", is a usage error
  // with exit 2.
  app->require_subcommand(1, 1);
  GlobalOptions g;
  g.text("--config", "CONFIG", kConfigHelp);
  g.add_to(*app);

  CLI::App* summary = app->add_subcommand("summary", "Show system summary: sessions, artifacts, slots, last run");
  CLI::App* health = app->add_subcommand("health", "Health checks: DB, tables, templates, logs");
  std::string code, session;
  CLI::App* artifact = app->add_subcommand("artifact", "Query a specific artifact by code");
  artifact->add_option("CODE", code, "Artifact code (e.g. WO-001)")->type_name("")->required()->check(utf8_text());
  CLI::App* session_cmd = app->add_subcommand("session", "Query a specific session");
  session_cmd->add_option("SESSION", session, "Session identifier")->type_name("")->required()->check(utf8_text());
  CLI::App* quality = app->add_subcommand("quality", "Workspace quality metrics (static analysis snapshot)");
  // The same GlobalOptions is registered on every subcommand, so a --config after the subcommand
  // replaces one given before it.
  for (CLI::App* sub : {summary, health, artifact, session_cmd, quality}) g.add_to(*sub);
  add_help_subcommand(*app);

  if (auto rc = parse_or_exit(*app, std::move(words))) return std::unexpected(*rc);

  Cli cli;
  if (summary->parsed()) {
    cli.command = Summary{};
  } else if (health->parsed()) {
    cli.command = Health{};
  } else if (artifact->parsed()) {
    cli.command = Artifact{code};
  } else if (session_cmd->parsed()) {
    cli.command = Session{session};
  } else {
    cli.command = Quality{};
  }
  cli.common = g.common();
  cli.config = g.path("--config");
  return cli;
}

}  // namespace tevo_status

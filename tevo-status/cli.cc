#include "cli.h"

#include <CLI/CLI.hpp>

#include "tevo_core/cli.h"

namespace tevo_status {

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
  auto app = make_app(kTool, "Query TEVO system status and health");
  app->require_subcommand(1, 1);
  Level top;
  add_globals(*app, top);

  struct Sub {
    CLI::App* app;
    Level lv;
  };
  std::vector<Sub> subs;
  subs.reserve(5);
  auto add = [&](const char* name, const char* help) -> CLI::App* {
    subs.push_back({app->add_subcommand(name, help), {}});
    return subs.back().app;
  };
  add("summary", "Show system summary: sessions, artifacts, slots, last run");
  add("health", "Health checks: DB, tables, templates, logs");
  std::string code, session;
  add("artifact", "Query a specific artifact by code")
      ->add_option("CODE", code, "Artifact code (e.g. WO-001)")
      ->type_name("")
      ->required()
      ->check(utf8_text());
  add("session", "Query a specific session")
      ->add_option("SESSION", session, "Session identifier")
      ->type_name("")
      ->required()
      ->check(utf8_text());
  add("quality", "Workspace quality metrics (static analysis snapshot)");
  for (auto& s : subs) add_globals(*s.app, s.lv);
  add_help_subcommand(*app);

  if (auto rc = parse_or_exit(*app, std::move(words))) return std::unexpected(*rc);

  Cli cli;
  const Level* sub = nullptr;
  for (std::size_t i = 0; i < subs.size(); ++i) {
    if (!subs[i].app->parsed()) continue;
    sub = &subs[i].lv;
    switch (i) {
      case 0: cli.command = Summary{}; break;
      case 1: cli.command = Health{}; break;
      case 2: cli.command = Artifact{code}; break;
      case 3: cli.command = Session{session}; break;
      default: cli.command = Quality{}; break;
    }
  }
  if (!sub) return std::unexpected(2);  // not reached: a subcommand is required
  cli.common = top.common.merged(sub->common);
  if (sub->config_opt->count() > 0) {
    cli.config = Path(sub->config);
  } else if (top.config_opt->count() > 0) {
    cli.config = Path(top.config);
  }
  return cli;
}

}  // namespace tevo_status

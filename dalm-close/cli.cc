#include "cli.h"

#include <CLI/CLI.hpp>

#include "tevo_core/cli.h"
#include "tevo_core/cli_values.h"

namespace dalm_close {

using namespace tevo_core;

namespace {

CLI::Option* once(CLI::Option* o) { return o->multi_option_policy(CLI::MultiOptionPolicy::Throw); }

CLI::Option* text_option(CLI::App& app, const std::string& name, std::string& storage, const std::string& value_name,
                         const std::string& help) {
  return once(app.add_option(name, storage, help)->type_name(value_name)->check(utf8_text()));
}

}  // namespace

std::expected<Cli, int> parse_cli(std::vector<std::string> words) {
  auto app = make_app(kTool, "Authoritatively close TEVO artifacts with terminal state and proof");
  Cli cli;
  std::string artifact_id, artifact_path, blocker_reason, decision_needed, target, config;
  std::vector<std::string> proof_path;
  auto* id_opt = text_option(*app, "--artifact-id", artifact_id, "ARTIFACT_ID", "Artifact ID to close");
  auto* path_opt = once(app->add_option("--artifact-path", artifact_path, "Artifact path to close")
                            ->type_name("ARTIFACT_PATH"));
  id_opt->excludes(path_opt);
  path_opt->excludes(id_opt);
  text_option(*app, "--terminal-kind", cli.terminal_kind, "TERMINAL_KIND", "Terminal kind: done, blocked, escalation")
      ->required();
  text_option(*app, "--summary", cli.summary, "SUMMARY", "Human summary of the terminal state")->required();
  app->add_option("--proof-path", proof_path, "Proof paths required for done close")
      ->type_name("PATH")
      ->allow_extra_args(false);
  auto* blocker_opt = text_option(*app, "--blocker-reason", blocker_reason, "BLOCKER_REASON",
                                  "Blocker reason required for blocked close");
  auto* decision_opt = text_option(*app, "--decision-needed", decision_needed, "DECISION_NEEDED",
                                   "Decision needed required for escalation close");
  auto* target_opt =
      text_option(*app, "--target", target, "TARGET", "Escalation target required for escalation close");
  CommonArgs::augment_args(*app, cli.common);
  auto* config_opt = once(app->add_option("--config", config, "Override config file path")->type_name("CONFIG"));
  app->final_callback([id_opt, path_opt] {
    if (id_opt->count() == 0 && path_opt->count() == 0)
      throw CLI::RequiredError("--artifact-id or --artifact-path");
  });

  if (auto code = refuse_option_names_as_values(*app, words)) return std::unexpected(*code);
  if (auto code = parse_or_exit(*app, std::move(words))) return std::unexpected(*code);

  if (id_opt->count() > 0) cli.artifact_id = artifact_id;
  if (path_opt->count() > 0) cli.artifact_path = Path(artifact_path);
  for (auto& p : proof_path) cli.proof_path.emplace_back(std::move(p));
  if (blocker_opt->count() > 0) cli.blocker_reason = blocker_reason;
  if (decision_opt->count() > 0) cli.decision_needed = decision_needed;
  if (target_opt->count() > 0) cli.target = target;
  if (config_opt->count() > 0) cli.config = Path(config);
  return cli;
}

}  // namespace dalm_close

/*
 * CloseOptions binds the close options of an App to its own members and keeps the Option pointers
 * of the optional ones, so values() can tell an option given with an empty text from one left out.
 * It must be built before the parse and read after it. The excludes pair forbids giving both
 * artifact selectors, and a final callback requires one of them.
 */
#include "tevo_core/close_cli.h"

#include "tevo_core/cli.h"

#include <CLI/CLI.hpp>

namespace tevo_core {

CloseOptions::CloseOptions(CLI::App& app) {
  id_opt_ = text_option(app, "--artifact-id", artifact_id_, "ARTIFACT_ID", "Artifact ID to close");
  path_opt_ =
      once(app.add_option("--artifact-path", artifact_path_, "Artifact path to close")->type_name("ARTIFACT_PATH"));
  id_opt_->excludes(path_opt_);
  path_opt_->excludes(id_opt_);
  text_option(app, "--terminal-kind", terminal_kind_, "TERMINAL_KIND", "Terminal kind: done, blocked, escalation")
      ->required();
  text_option(app, "--summary", summary_, "SUMMARY", "Human summary of the terminal state")->required();
  // allow_extra_args(false) makes each --proof-path take one word; more paths need the option
  // repeated.
  app.add_option("--proof-path", proof_path_, "Proof paths required for done close")
      ->type_name("PATH")
      ->allow_extra_args(false);
  blocker_opt_ = text_option(app, "--blocker-reason", blocker_reason_, "BLOCKER_REASON",
                             "Blocker reason required for blocked close");
  decision_opt_ = text_option(app, "--decision-needed", decision_needed_, "DECISION_NEEDED",
                              "Decision needed required for escalation close");
  target_opt_ = text_option(app, "--target", target_, "TARGET", "Escalation target required for escalation close");
  // each of the two is required unless the other is given
  CLI::Option* id = id_opt_;
  CLI::Option* path = path_opt_;
  // The callback runs once the parse has read all words, so both counts are final; its
  // RequiredError comes out of the parse like CLI11's own missing-option errors.
  app.final_callback([id, path] {
    if (id->count() == 0 && path->count() == 0) throw CLI::RequiredError("--artifact-id or --artifact-path");
  });
}

CloseArgs CloseOptions::values() const {
  CloseArgs a;
  if (id_opt_->count() > 0) a.artifact_id = artifact_id_;
  if (path_opt_->count() > 0) a.artifact_path = Path(artifact_path_);
  a.terminal_kind = terminal_kind_;
  a.summary = summary_;
  for (const auto& p : proof_path_) a.proof_path.emplace_back(p);
  if (blocker_opt_->count() > 0) a.blocker_reason = blocker_reason_;
  if (decision_opt_->count() > 0) a.decision_needed = decision_needed_;
  if (target_opt_->count() > 0) a.target = target_;
  return a;
}

}  // namespace tevo_core

/*
 * Loads the configuration, then runs the artifact lint or, for any other command, the database
 * check, and returns its exit code.
 */
#include "run.h"

#include "artifact.h"
#include "db.h"
#include "tevo_core/config.h"

#include <variant>

namespace tevo_lint {

int run(const Cli& cli) {
  const auto cfg = tevo_core::TevoConfig::load_or_defaults(cli.config);
  if (const auto* a = std::get_if<Artifact>(&cli.command)) return lint_artifact(*a, cli.common);
  return lint_db(cfg, cli.common);
}

}  // namespace tevo_lint

#include "tevo_core/common_args.h"

#include <CLI/CLI.hpp>

namespace tevo_core {

void CommonArgs::augment_args(CLI::App& app, CommonArgs& storage) {
  // a flag given twice on one level is a usage error
  const auto once = CLI::MultiOptionPolicy::Throw;
  app.add_flag("--dry-run", storage.dry_run, "Simulate without side effects")->multi_option_policy(once);
  app.add_flag("--json", storage.json, "Output as JSON CommandOutcome")->multi_option_policy(once);
  app.add_flag("--explain", storage.explain, "Include execution plan in output")->multi_option_policy(once);
}

}  // namespace tevo_core

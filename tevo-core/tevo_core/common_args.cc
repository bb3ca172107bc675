/*
 * Registers the three flags every program shares, each storing into the given CommonArgs fields.
 */
#include "tevo_core/common_args.h"

#include <CLI/CLI.hpp>

namespace tevo_core {

void CommonArgs::augment_args(CLI::App& app, CommonArgs& storage) {
  app.add_flag("--dry-run", storage.dry_run, "Simulate without side effects");
  app.add_flag("--json", storage.json, "Output as JSON CommandOutcome");
  app.add_flag("--explain", storage.explain, "Include execution plan in output");
}

}  // namespace tevo_core

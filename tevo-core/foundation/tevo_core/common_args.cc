#include "tevo_core/common_args.h"

#include "tevo_core/cli.h"

#include <CLI/CLI.hpp>

namespace tevo_core {

void CommonArgs::augment_args(CLI::App& app, CommonArgs& storage) {
  // a flag given twice on one level is a usage error
  once(app.add_flag("--dry-run", storage.dry_run, "Simulate without side effects"));
  once(app.add_flag("--json", storage.json, "Output as JSON CommandOutcome"));
  once(app.add_flag("--explain", storage.explain, "Include execution plan in output"));
}

}  // namespace tevo_core

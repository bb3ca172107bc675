// The three switches every program accepts: --dry-run, --json, --explain.
#pragma once

namespace CLI {
class App;
}

namespace tevo_core {

struct CommonArgs {
  bool dry_run = false;  // report the planned changes without making them
  bool json = false;     // print the outcome as one JSON object
  bool explain = false;  // report the execution plan instead of doing the work

  // Adds the three long flags, in that order, with their help texts, to one command level.
  static void augment_args(CLI::App& app, CommonArgs& storage);

  // Each flag set on any of the levels (flags given before and after a subcommand both count).
  CommonArgs merged(const CommonArgs& other) const {
    return {dry_run || other.dry_run, json || other.json, explain || other.explain};
  }
};

}  // namespace tevo_core

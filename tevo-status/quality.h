// Source quality metrics of the Rust workspace tevo-status is started in.
#pragma once

#include "cli.h"
#include "tevo_core/config.h"
#include "tevo_core/paths.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tevo_status {

using tevo_core::Path;

// The measured figures, in declared order.
struct QualityMetrics {
  std::string timestamp;  // local time, RFC 3339
  std::uint64_t crates = 0;
  std::uint64_t tests = 0;
  std::uint64_t main_rs_max_lines = 0;
  std::uint64_t unwrap_count = 0;
  bool mirror_synced = false;
  std::uint64_t skill_lines = 0;
  std::uint64_t evals_count = 0;
};

// Every file with the extension "rs" below `dir`, depth first in listing order;
// directory links are followed, and each directory is walked once, by the first path
// that reaches it, so the walk always ends and costs no more than the directories
// there are. An unlistable directory gives nothing.
// Only the measuring calls it; kept public as the step's named file walk.
std::vector<Path> collect_rs_files(const Path& dir);

// Prints "Quality: {crates} crates, {tests} tests, {unwrap} unwrap, mirror={synced}"
// with the metrics as data, after storing a snapshot row when the database opens
// (also under --dry-run); outside a workspace "Not inside a cargo workspace". 0 both ways.
int cmd_quality(const tevo_core::TevoConfig& cfg, const CommonArgs& common);

}  // namespace tevo_status

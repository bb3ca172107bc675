// Source quality metrics of the Rust workspace tevo-status is started in.
#pragma once

#include "cli.h"
#include "tevo_core/config.h"
#include "tevo_core/error.h"
#include "tevo_core/json_write.h"
#include "tevo_core/paths.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

// The nearest of `start` and its ancestors whose "Cargo.toml" reads as text
// holding "[workspace]" anywhere; none when no directory qualifies.
std::optional<Path> find_workspace_root(const Path& start);

// Every file with the extension "rs" below `dir`, depth first in listing order;
// directory links are followed, but never into a directory already on the
// current descent, so the walk always ends. An unlistable directory gives nothing.
std::vector<Path> collect_rs_files(const Path& dir);

// Lines of a text: a last line without a line feed counts, a final line feed
// starts no further line; an empty text has 0.
std::uint64_t line_count(std::string_view text);

// Measures the workspace at `root` (timestamp left empty); runs `diff` on the
// skill folders when both exist. Whether a file lies within "src" or "tests" is
// judged on its path below `root`.
QualityMetrics measure(const Path& root);

// The commit of the working directory: `git rev-parse --short HEAD`'s standard
// output trimmed (empty outside a repository), or "unknown" when git cannot be
// started or its output is not UTF-8.
std::string current_commit();

// The outcome data: keys in byte order.
tevo_core::Json metrics_data(const QualityMetrics& m);

// The stored snapshot text: compact JSON in declared key order.
tevo_core::Result<std::string> snapshot_text(const QualityMetrics& m);

// Prints "Quality: {crates} crates, {tests} tests, {unwrap} unwrap, mirror={synced}"
// with the metrics as data, after storing a snapshot row when the database opens
// (also under --dry-run); outside a workspace "Not inside a cargo workspace". 0 both ways.
int cmd_quality(const tevo_core::TevoConfig& cfg, const CommonArgs& common);

}  // namespace tevo_status

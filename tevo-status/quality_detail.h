// The steps of the quality subcommand: finding the workspace, measuring it and the two
// forms of the figures. For quality.cc and its test.
#pragma once

#include "quality.h"
#include "tevo_core/error.h"
#include "tevo_core/json_write.h"
#include "tevo_core/paths.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tevo_status {

// The nearest of `start` and its ancestors whose "Cargo.toml" reads as text
// holding "[workspace]" anywhere; none when no directory qualifies.
std::optional<Path> find_workspace_root(const Path& start);

// Lines of a text: a last line without a line feed counts, a final line feed
// starts no further line; an empty text has 0.
std::uint64_t line_count(std::string_view text);

// Measures the workspace at `root` (timestamp left empty); runs `diff` on the
// skill folders when both exist. Whether a file lies within "src" or "tests" is
// judged on its path below `root`.
QualityMetrics measure(const Path& root);

// The outcome data: keys in byte order.
tevo_core::Json metrics_data(const QualityMetrics& m);

// The stored snapshot text: compact JSON in declared key order.
tevo_core::Result<std::string> snapshot_text(const QualityMetrics& m);

}  // namespace tevo_status

// dalm-save's command line: the request file, the common flags and --config.
#pragma once

#include "tevo_core/common_args.h"
#include "tevo_core/paths.h"

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace dalm_save {

inline constexpr const char* kTool = "dalm-save";

// The parsed command line.
struct Cli {
  tevo_core::Path from;  // the ArtifactSaveRequest file
  std::optional<tevo_core::Path> config;
  tevo_core::CommonArgs common;
};

// Parses the words after the program name, or gives the exit code after help or
// version (0, on standard output) or a usage error (2, on standard error).
std::expected<Cli, int> parse_cli(std::vector<std::string> words);

}  // namespace dalm_save

// dalm-session's command line: the agent environment code, the common flags and --config.
#pragma once

#include "tevo_core/common_args.h"
#include "tevo_core/paths.h"

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace dalm_session {

inline constexpr const char* kTool = "dalm-session";

// The parsed command line.
struct Cli {
  std::string env;  // the agent environment code as typed
  tevo_core::CommonArgs common;
  std::optional<tevo_core::Path> config;
};

// Parses the words after the program path, or gives the exit code after help or
// version (0, on standard output) or a usage error (2, on standard error): --env is
// required and given once.
std::expected<Cli, int> parse_cli(std::vector<std::string> words);

}  // namespace dalm_session

// dalm-close's command line: the artifact (by id or path), the terminal state and
// its data, the common flags and --config.
#pragma once

#include "tevo_core/close_cli.h"
#include "tevo_core/common_args.h"
#include "tevo_core/paths.h"

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace dalm_close {

inline constexpr const char* kTool = "dalm-close";

struct Cli {
  tevo_core::CloseArgs close;  // the artifact and the terminal data
  tevo_core::CommonArgs common;
  std::optional<tevo_core::Path> config;
};

// Parses the words after the program name, or gives the exit code after help or
// version (0, on standard output) or a usage error (2, on standard error): exactly
// one of --artifact-id and --artifact-path, every option but --proof-path at most once.
std::expected<Cli, int> parse_cli(std::vector<std::string> words);

}  // namespace dalm_close

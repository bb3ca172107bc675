// dalm-close's command line: the artifact (by id or path), the terminal state and
// its data, the common flags and --config.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "tevo_core/common_args.h"
#include "tevo_core/paths.h"

namespace dalm_close {

inline constexpr const char* kTool = "dalm-close";

struct Cli {
  std::optional<std::string> artifact_id;
  std::optional<tevo_core::Path> artifact_path;
  std::string terminal_kind;  // checked by the run, not the parser
  std::string summary;
  std::vector<tevo_core::Path> proof_path;  // in the order given
  std::optional<std::string> blocker_reason;
  std::optional<std::string> decision_needed;
  std::optional<std::string> target;
  tevo_core::CommonArgs common;
  std::optional<tevo_core::Path> config;
};

// Parses the words after the program name, or gives the exit code after help or
// version (0, on standard output) or a usage error (2, on standard error): exactly
// one of --artifact-id and --artifact-path, every option but --proof-path at most once.
std::expected<Cli, int> parse_cli(std::vector<std::string> words);

}  // namespace dalm_close

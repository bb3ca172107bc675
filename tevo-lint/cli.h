// tevo-lint's command line: the artifact and db subcommands and the global options
// that may stand before or after the subcommand.
#pragma once

#include "tevo_core/common_args.h"
#include "tevo_core/paths.h"

#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tevo_lint {

using tevo_core::CommonArgs;
using tevo_core::Path;

inline constexpr const char* kTool = "tevo-lint";

// Empty-slot lint of one document.
struct Artifact {
  std::string file;  // exactly as given
  bool list_empty = false;
};
// The check of the database's working tables.
struct Db {};

using LintCmd = std::variant<Artifact, Db>;

// The parsed command line; a --config given after the subcommand wins, flags add up.
struct Cli {
  LintCmd command;
  CommonArgs common;
  std::optional<Path> config;
};

// Parses the words after the program name, or gives the exit code after help or
// version (0) or a usage error (2, also for no words at all).
std::expected<Cli, int> parse_cli(std::vector<std::string> words);

}  // namespace tevo_lint

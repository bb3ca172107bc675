// tevo-status's command line: five subcommands and the global options that may
// stand before or after the subcommand.
#pragma once

#include "tevo_core/common_args.h"
#include "tevo_core/paths.h"

#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tevo_status {

using tevo_core::CommonArgs;
using tevo_core::Path;

inline constexpr const char* kTool = "tevo-status";

struct Summary {};
struct Health {};
struct Artifact {
  std::string code;
};
struct Session {
  std::string session;
};
struct Quality {};

using StatusCmd = std::variant<Summary, Health, Artifact, Session, Quality>;

// The parsed command line; a --config given after the subcommand wins, flags add up.
struct Cli {
  StatusCmd command;
  CommonArgs common;
  std::optional<Path> config;
};

// Parses the words after the program name, or gives the exit code after help or
// version (0) or a usage error (2, also for no words at all).
std::expected<Cli, int> parse_cli(std::vector<std::string> words);

}  // namespace tevo_status

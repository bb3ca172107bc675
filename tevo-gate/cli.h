// tevo-gate's command line: --config on the top level, the save and close
// subcommands, the common flags on every level.
#pragma once

#include "tevo_core/close_cli.h"
#include "tevo_core/common_args.h"
#include "tevo_core/paths.h"

#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tevo_gate {

inline constexpr const char* kTool = "tevo-gate";

// Would this save pass its gate?
struct Save {
  tevo_core::Path from;  // the request file
};

// Would this close pass its gate?
struct Close {
  tevo_core::CloseArgs args;
};

using GateCmd = std::variant<Save, Close>;

// The parsed command line; a common flag given on either level counts.
struct Cli {
  GateCmd command;
  std::optional<tevo_core::Path> config;
  tevo_core::CommonArgs common;
};

// Parses the words after the program name, or gives the exit code after help or
// version (0, on standard output) or a usage error (2, on standard error; also
// without any word, after the help on standard error).
std::expected<Cli, int> parse_cli(std::vector<std::string> words);

}  // namespace tevo_gate

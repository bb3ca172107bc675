// dalm-init's command line: the top level, the wo, ar and render subcommands,
// and the global options that may stand before or after a subcommand.
#pragma once

#include "tevo_core/cli.h"
#include "tevo_core/common_args.h"
#include "tevo_core/paths.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace dalm_init {

using tevo_core::CommonArgs;
using tevo_core::Path;

inline constexpr const char* kTool = "dalm-init";

// A work order.
struct Wo {
  std::string title;
  std::string priority = "P1";
  std::string target;
  std::string scope;
  bool force = false;
};

// An activity report for a work order.
struct Ar {
  std::uint32_t wo = 0;
  std::optional<std::string> title;
  std::optional<std::string> executor;
  bool force = false;
};

// A one-shot render; the three lists hold (NAME, VALUE) pairs in command-line order.
struct Render {
  std::string template_name;
  Path output;
  tevo_core::Pairs var;
  tevo_core::Pairs slot;
  tevo_core::Pairs slot_file;  // (NAME, PATH)
  std::optional<std::string> slot_stdin;
  bool force = false;
};

using Commands = std::variant<Wo, Ar, Render>;

// The parsed command line; global values given after the subcommand win, flags add up.
struct Cli {
  std::optional<Commands> command;
  CommonArgs common;
  std::optional<Path> config;
  std::optional<Path> template_;
  std::optional<std::string> title;
  bool force = false;
};

// Parses the words after the program name into a Cli, or gives the exit code after
// help or version (0, printed on standard output) or a usage error (2, on standard error).
std::expected<Cli, int> parse_cli(std::vector<std::string> words);

}  // namespace dalm_init

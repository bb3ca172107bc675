// dalm-fill's command line: the document, the slot pairs and where a value comes
// from, the list and replace switches, the common flags and --config.
#pragma once

#include "tevo_core/common_args.h"
#include "tevo_core/name_values.h"
#include "tevo_core/paths.h"

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dalm_fill {

inline constexpr const char* kTool = "dalm-fill";

// The parsed command line.
struct Cli {
  std::string file;       // FILE exactly as typed
  tevo_core::Pairs slot;  // (NAME, VALUE) per --slot
  bool list_empty = false;
  bool from_stdin = false;
  std::optional<tevo_core::Path> from_file;
  bool replace = false;
  bool force = false;
  tevo_core::CommonArgs common;
  std::optional<tevo_core::Path> config;
};

// Parses the words after the program path, or gives the exit code after help or
// version (0, on standard output) or a usage error (2, on standard error): FILE is
// required, every option but --slot at most once.
std::expected<Cli, int> parse_cli(std::vector<std::string> words);

}  // namespace dalm_fill

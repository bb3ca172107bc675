// dalm-fill: fills slot markers of a Markdown document and lists its empty slots.
#pragma once

#include "tevo_core/clock.h"
#include "tevo_core/common_args.h"
#include "tevo_core/config.h"
#include "tevo_core/error.h"
#include "tevo_core/paths.h"
#include "tevo_core/run.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dalm_fill {

// The parsed command line.
struct Cli {
  std::string file;                                       // FILE exactly as typed
  std::vector<std::pair<std::string, std::string>> slot;  // (NAME, VALUE) per --slot
  bool list_empty = false;
  bool from_stdin = false;
  std::optional<tevo_core::Path> from_file;
  bool replace = false;
  bool force = false;
  tevo_core::CommonArgs common;
  std::optional<tevo_core::Path> config;
};

// Parses the words after the program path into `cli`; nullopt to go on, else the
// exit code (0 after help or version, 2 after a usage error).
std::optional<int> parse_cli(std::vector<std::string> words, Cli& cli);

// Does the run: prints its own outcome and records it; an error is left to the
// caller to print as the failed outcome.
tevo_core::Result<void> run(const Cli& cli, const tevo_core::RunStart& start);

}  // namespace dalm_fill

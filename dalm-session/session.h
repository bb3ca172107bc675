// dalm-session: session codes and agent ids from per-day counters.
#pragma once

#include "tevo_core/clock.h"
#include "tevo_core/common_args.h"
#include "tevo_core/paths.h"
#include "tevo_core/run.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dalm_session {

// The parsed command line.
struct Args {
  std::string env;
  tevo_core::CommonArgs common;
  std::optional<tevo_core::Path> config;
};

// Parses the words after the program path into `args`; nullopt to go on, else the
// exit code (0 after help or version, 2 after a usage error).
std::optional<int> parse_cli(std::vector<std::string> words, Args& args);

// The location code of a host: the configured map first, then the built-in table, else "?".
std::string location_code(const std::string& host, const std::map<std::string, std::string>& configured);

// The machine's name: /etc/hostname trimmed, else HOSTNAME, else "unknown".
std::string host_name(const tevo_core::Path& hostname_file = "/etc/hostname");

// Does the whole run: prints the outcome, records the run and returns the exit code;
// no error leaves it.
std::uint8_t run(const Args& args, const tevo_core::RunStart& start);

}  // namespace dalm_session

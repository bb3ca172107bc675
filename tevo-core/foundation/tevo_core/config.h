// The layered configuration: built-in defaults, the TOML file, environment overrides.
#pragma once

#include "tevo_core/error.h"
#include "tevo_core/paths.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace tevo_core {

// Exchange API settings, table [api.krx].
struct ApiKrxConfig {
  std::string key_env;
  std::string base_url;
  std::uint32_t retry_count = 3;
  std::uint64_t retry_delay_ms = 1000;
  std::uint64_t timeout_ms = 10000;

  static ApiKrxConfig defaults();
};

// Execution logging switches, table [logging]; only the market data fetcher honours them.
struct LoggingConfig {
  bool jsonl_enabled = true;
  Path jsonl_path;
  bool sqlite_enabled = true;

  static LoggingConfig defaults();
};

// The loaded configuration; built once per run.
struct TevoConfig {
  Path db_path;
  Path templates_dir;
  Path zorv_home;
  Path log_dir;
  ApiKrxConfig api_krx;
  LoggingConfig logging;
  std::string default_format;
  std::map<std::string, std::string> hostname_map;

  // The defaults, without environment overrides.
  static TevoConfig defaults();

  // The file at `path` (else the standard file, after the legacy hint check), merged
  // over the defaults, then the environment overrides. `path` may name a pipe; the
  // standard file is read only when it is a regular file. Errors: "reading config
  // from {}", "parsing config TOML from {}" (also for what the TOML guard of
  // toml_read.h refuses, and for running out of memory).
  static Result<TevoConfig> load(const std::optional<Path>& path);

  // As load, but a file that does not read or parse silently leaves the plain
  // defaults: the policy of the programs for which configuration is never a failure.
  static TevoConfig load_or_defaults(const std::optional<Path>& path);
};

// A leading "~" or "~/" replaced by HOME; anything else unchanged. Only the loading
// calls it; kept public as the configuration's named path expansion.
Path expand_tilde(const Path& p);

}  // namespace tevo_core

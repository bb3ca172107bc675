// What both subcommands stand on: the run's givens, the API key, the plan's settings
// lines, the dry run's outcome, the fetch side of a run (key, client built on demand,
// daily cache, one reading of the clock) and the recorded run.
#pragma once

#include "api_client.h"
#include "cli.h"
#include "fetch_cache.h"
#include "tevo_core/clock.h"
#include "tevo_core/config.h"
#include "tevo_core/error.h"
#include "tevo_core/json_write.h"
#include "tevo_core/run_start.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo_fetch {

// One run's givens: the parsed command line, the configuration, the start.
struct RunContext {
  const Cli& cli;
  const tevo_core::TevoConfig& config;
  const tevo_core::RunStart& start;
};

// TEVO_KRX_API_KEY, else KRX_API_KEY (each only when set, valid UTF-8 and not empty).
// Error: the seven-line help text that names both variables. Only api_key_or_fail
// calls it; kept public as the fetcher's named key lookup.
tevo_core::Result<std::string> resolve_api_key();

// The first (at most) 4 bytes of the key ending on a character boundary, then "***";
// a key of 4 bytes or fewer gives "***".
std::string mask_key(std::string_view key);

// The key, or the status after the failed outcome "API key error: {help text}".
std::expected<std::string, int> api_key_or_fail(const Cli& cli);

// The failed outcome with `summary`; gives its status (10).
int fail_run(const std::string& summary, const Cli& cli);

// Prints the plan `summary` with the steps `what` (the subcommand's own lines), the
// endpoint, "params: {params}", then the client's settings, the cache folder, the
// cache switch and the key (masked, or "NOT SET"). Gives 0.
int emit_fetch_plan(const RunContext& run, std::string summary, std::vector<std::string> what, std::string_view params);

// Prints the dry run's planned outcome (`summary`, `data`) and records the run as a
// dry run of `command`. Gives 0.
int emit_dry_run(const RunContext& run, const std::string& command, std::string summary, tevo_core::Json data);

// The client of the run, built when its first request is due: a run answered wholly
// from the cache never loads libcurl. A client that cannot be built ends the run.
class ClientOnDemand {
 public:
  explicit ClientOnDemand(const tevo_core::ApiKrxConfig& settings) : settings_(settings) {}

  // The client, built on the first call; the error of ApiClient::make.
  tevo_core::Result<ApiClient*> get();

 private:
  const tevo_core::ApiKrxConfig& settings_;
  std::optional<ApiClient> client_;
};

// The fetch side of a run: the key, the client, the cache on stock_cache_dir(), and
// the one reading of the clock that keys and judges every entry of the run.
struct FetchSetup {
  FetchSetup(std::string api_key, const tevo_core::ApiKrxConfig& settings);

  std::string key;
  ClientOnDemand client;
  FetchCache cache;
  tevo_core::OperationalDateTime now;
};

// Records a run that ends with 0 (duration up to now): the JSONL entry and the
// execution row, each under its `logging` switch; failures are warning lines on
// standard error.
void record(const RunContext& run, const std::string& command, bool dry_run);

}  // namespace kivo_fetch

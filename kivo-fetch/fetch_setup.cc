/*
 * Gathers what both fetch subcommands share: finding the API key in the environment and masking it
 * for display, turning a missing key into a failed outcome, printing the plan and dry-run
 * outcomes, building the HTTP client only when needed, and recording a run. FetchSetup bundles one
 * run's key, on-demand client, cache and a single clock reading, so every cache entry of the run
 * is keyed and judged against the same moment. record always writes exit code 0 into the run's
 * facts, so it fits only runs that succeed.
 */
#include "fetch_setup.h"

#include "records.h"
#include "tevo_core/dirs.h"
#include "tevo_core/env.h"
#include "tevo_core/finish.h"
#include "tevo_core/outcome.h"
#include "tevo_core/text.h"
#include "tevo_db/run_record.h"

#include <fmt/format.h>

namespace kivo_fetch {

using tevo_core::CommandOutcome;
using tevo_core::Result;

namespace {

// The error text when neither variable holds a non-empty value; api_key_or_fail puts its outermost
// message into the failed outcome.
constexpr const char* kKeyHelp =
    "KRX API key not found.\n"
    "Set one of the following environment variables:\n"
    "\n"
    "1. export TEVO_KRX_API_KEY=\"your-data-go-kr-service-key\"\n"
    "2. export KRX_API_KEY=\"your-data-go-kr-service-key\"  (legacy)\n"
    "\n"
    "Get your key at: https://www.data.go.kr/data/15094808/openapi.do";

// The cache folder as the plan shows it: the stock cache root joined with the source's subfolder.
std::string cache_dir_text() { return tevo_core::display(tevo_core::stock_cache_dir() / kSource); }

std::string api_key_line() {
  auto key = resolve_api_key();
  // The environment is read again here, so the plan reports the key a fetch would use; a missing
  // key's help text is dropped in favour of "NOT SET".
  return fmt::format("api_key: {}", key ? fmt::format("found ({})", mask_key(*key)) : "NOT SET");
}

}  // namespace

Result<std::string> resolve_api_key() {
  // The new name wins; an empty value falls through to the legacy name as if it were unset.
  for (const char* name : {"TEVO_KRX_API_KEY", "KRX_API_KEY"}) {
    auto v = tevo_core::env_text(name);
    if (v && !v->empty()) return *v;
  }
  return tevo_core::fail(kKeyHelp);
}

std::string mask_key(std::string_view key) {
  // A short key would be shown almost whole, so it gives only the mask.
  if (key.size() <= 4) return "***";
  // end is the last character boundary at or before byte 4. Example "a한bcdef": 'a' ends at 1, 한
  // ends at 4, 'b' would end at 5, so end is 4 and the result is "a한***".
  std::size_t end = 0, pos = 0;
  while (pos < key.size()) {
    std::size_t next = pos;
    tevo_core::decode_utf8(key, next);
    // Stops before a character that would cross byte 4, so a multibyte character is never cut in
    // half.
    if (next > 4) break;
    end = pos = next;
  }
  return std::string(key.substr(0, end)) + "***";
}

std::expected<std::string, int> api_key_or_fail(const Cli& cli) {
  auto key = resolve_api_key();
  if (!key) return std::unexpected(fail_run("API key error: " + key.error().outermost(), cli));
  return std::move(*key);
}

int fail_run(const std::string& summary, const Cli& cli) { return tevo_core::emit_failed(kTool, summary, cli.common); }

int emit_fetch_plan(const RunContext& run, std::string summary, std::vector<std::string> what,
                    std::string_view params) {
  const auto& k = run.config.api_krx;
  // The subcommand's own lines come first, then the shared settings in a fixed order.
  std::vector<std::string> steps = std::move(what);
  steps.insert(steps.end(),
               {"endpoint: GetStockSecuritiesInfoService/getStockPriceInfo", fmt::format("params: {}", params),
                fmt::format("timeout: {}ms", k.timeout_ms), fmt::format("retries: {}", k.retry_count),
                fmt::format("retry_delay: {}ms", k.retry_delay_ms), fmt::format("cache_dir: {}", cache_dir_text()),
                fmt::format("no_cache: {}", run.cli.no_cache), api_key_line()});
  tevo_core::emit_outcome(CommandOutcome::plan(kTool, std::move(summary), std::move(steps)), run.cli.common);
  return 0;
}

int emit_dry_run(const RunContext& run, const std::string& command, std::string summary, tevo_core::Json data) {
  tevo_core::emit_outcome(
      CommandOutcome::make(kTool, tevo_core::OutcomeStatus::Planned, std::move(summary)).with_data(std::move(data)),
      run.cli.common);
  record(run, command, true);
  return 0;
}

// A failed build leaves client_ empty, so a later call tries again; once built, the returned
// pointer stays valid as long as this object does.
Result<ApiClient*> ClientOnDemand::get() {
  if (!client_) {
    auto made = ApiClient::make(settings_.timeout_ms, settings_.retry_count, settings_.retry_delay_ms);
    if (!made) return std::unexpected(std::move(made.error()));
    client_.emplace(std::move(*made));
  }
  return &*client_;
}

// The clock is read once, when the setup is made.
FetchSetup::FetchSetup(std::string api_key, const tevo_core::ApiKrxConfig& settings)
    : key(std::move(api_key)), client(settings), cache(FetchCache::make()), now(tevo_core::operational_datetime()) {}

void record(const RunContext& run, const std::string& command, bool dry_run) {
  tevo_db::record_guarded(tevo_db::kJsonlWarning, [&] {
    tevo_core::RunFacts facts;
    facts.tool = kTool;
    facts.command = command;
    facts.args = run.start.args;
    facts.exit_code = 0;
    facts.dry_run = dry_run;
    // Starts from the tool's options in the configuration, then sets the JSONL and SQLite switches
    // and path from config.logging.
    auto options = tevo_db::RecordOptions::of(run.config, kTool);
    options.jsonl_path = run.config.logging.jsonl_path;
    options.jsonl_enabled = run.config.logging.jsonl_enabled;
    options.sqlite_enabled = run.config.logging.sqlite_enabled;
    options.db_open_warning = "warning: failed to open database for logging: ";
    options.db_write_warning = "warning: failed to write SQLite log: ";
    tevo_db::record_run(facts, run.start.start, options);
  });
}

}  // namespace kivo_fetch

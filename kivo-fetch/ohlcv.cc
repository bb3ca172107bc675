/*
 * Runs the ohlcv subcommand. run_ohlcv first chooses between the explain plan, the dry run and a
 * real fetch. A real fetch goes through fetch_candles, which tries the cache and builds the client
 * only on a miss. print_candles then writes either the table or a JSON outcome, and the run is
 * recorded only after the output has been written.
 */
#include "ohlcv.h"

#include "krx_response.h"
#include "output.h"
#include "records.h"
#include "tevo_core/outcome.h"
#include "tevo_core/version.h"

#include <fmt/format.h>

#include <optional>

namespace kivo_fetch {

using tevo_core::Json;
using tevo_core::Result;

namespace {

// Carries the candles and whether they came from the cache; the JSON output reports that flag and
// adds " [cache]" to the message.
struct CandleRun {
  OhlcvResult result;
  bool cache_hit = false;
};

// The plan text shows the ticker, the range and the request parameters, with numOfRows written as
// 100.
int ohlcv_plan(const Ohlcv& o, const RunContext& run) {
  return emit_fetch_plan(
      run, "Execution plan for kivo-fetch ohlcv",
      {fmt::format("ticker: {}", o.ticker), fmt::format("range: {} ~ {}", o.from, o.to)},
      fmt::format("numOfRows=100, resultType=json, likeSrtnCd={}, beginBasDt={}, endBasDt={}", o.ticker, o.from, o.to));
}

// Reports what would be fetched, including the no_cache flag; neither the cache nor the network is
// touched.
int ohlcv_dry_run(const Ohlcv& o, const RunContext& run) {
  Json data = Json::object();
  data["action"] = "ohlcv";
  data["from"] = o.from;
  data["no_cache"] = run.cli.no_cache;
  data["ticker"] = o.ticker;
  data["to"] = o.to;
  return emit_dry_run(run, "ohlcv", fmt::format("Would fetch OHLCV for: {} ({} ~ {})", o.ticker, o.from, o.to),
                      std::move(data));
}

// A fresh cache entry, else the fetched candles, stored unless the cache is bypassed
// or could not be read. The error is the fetch's, or the client's that could not be built.
Result<CandleRun> fetch_candles(const Ohlcv& o, FetchSetup& setup, bool no_cache) {
  bool store = false;
  if (!no_cache) {
    // The outer result fails when the cache cannot be read; an empty inner value is a miss.
    auto hit = setup.cache.get_ohlcv_at(kSource, o.ticker, o.from, o.to, setup.now);
    if (hit && *hit) return CandleRun{std::move(**hit), true};
    store = hit.has_value();  // a cache that cannot be read is not written either
  }
  // The client is built only after a miss, so a cache hit succeeds even when no client can be
  // built.
  auto ready = setup.client.get();
  if (!ready) return std::unexpected(std::move(ready.error()));
  auto fetched = fetch_ohlcv(**ready, setup.key, o.ticker, o.from, o.to, tevo_core::kToolVersion);
  if (!fetched) return std::unexpected(std::move(fetched.error()));
  // The store's result is ignored, so a failed write does not fail the command; the entry is
  // stored under setup.now's date.
  if (store) (void)setup.cache.store_ohlcv_at(kSource, *fetched, setup.now.date);
  return CandleRun{std::move(*fetched), false};
}

void print_candles(const Ohlcv& o, const CandleRun& r, const Cli& cli) {
  if (!cli.common.json) return print_ohlcv(r.result);
  Json data = Json::object();
  data["cache_hit"] = r.cache_hit;
  data["no_cache"] = cli.no_cache;
  data["result"] = to_json_value(r.result);
  tevo_core::emit_outcome(tevo_core::CommandOutcome::make(kTool, tevo_core::OutcomeStatus::Applied,
                                                          fmt::format("Fetched OHLCV for {} ({} ~ {}){}", o.ticker,
                                                                      o.from, o.to, r.cache_hit ? " [cache]" : ""))
                              .with_data(std::move(data)),
                          cli.common);
}

}  // namespace

Result<int> run_ohlcv(const Ohlcv& o, const RunContext& run) {
  // Explain runs before the key check, so the plan needs no key. The dry run comes after the
  // check, so a missing key fails it too, returning its exit status as a value rather than as an
  // error.
  if (run.cli.common.explain) return ohlcv_plan(o, run);
  auto key = api_key_or_fail(run.cli);
  if (!key) return key.error();
  if (run.cli.common.dry_run) return ohlcv_dry_run(o, run);
  FetchSetup setup(std::move(*key), run.config.api_krx);
  auto fetched = fetch_candles(o, setup, run.cli.no_cache);
  if (!fetched) return std::unexpected(std::move(fetched.error()));
  print_candles(o, *fetched, run.cli);
  record(run, "ohlcv", false);
  return 0;
}

}  // namespace kivo_fetch

#include "run.h"

#include "api_client.h"
#include "fetch_cache.h"
#include "krx_response.h"
#include "output.h"
#include "records.h"
#include "tevo_core/dirs.h"
#include "tevo_core/env.h"
#include "tevo_core/finish.h"
#include "tevo_core/outcome.h"
#include "tevo_core/text.h"
#include "tevo_core/version.h"
#include "tevo_core/warn.h"
#include "tevo_db/run_record.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

namespace kivo_fetch {

using tevo_core::CommandOutcome;
using tevo_core::Json;
using tevo_core::OutcomeStatus;
using tevo_core::Result;
using tevo_core::TevoConfig;

namespace {

constexpr const char* kVersion = tevo_core::kToolVersion;

constexpr const char* kKeyHelp =
    "KRX API key not found.\n"
    "Set one of the following environment variables:\n"
    "\n"
    "1. export TEVO_KRX_API_KEY=\"your-data-go-kr-service-key\"\n"
    "2. export KRX_API_KEY=\"your-data-go-kr-service-key\"  (legacy)\n"
    "\n"
    "Get your key at: https://www.data.go.kr/data/15094808/openapi.do";

std::string cache_dir_text() { return tevo_core::display(tevo_core::stock_cache_dir() / kSource); }

std::string api_key_line() {
  auto key = resolve_api_key();
  return fmt::format("api_key: {}", key ? fmt::format("found ({})", mask_key(*key)) : "NOT SET");
}

int emit_plan(std::string summary, std::vector<std::string> lines, const Cli& cli) {
  auto o = CommandOutcome::make(kTool, OutcomeStatus::Planned, std::move(summary));
  o.explain = std::move(lines);
  tevo_core::emit_outcome(o, cli.common);
  return 0;
}

int price_plan(const std::vector<std::string>& tickers, const TevoConfig& config, const Cli& cli) {
  const auto& k = config.api_krx;
  return emit_plan(
      "Execution plan for kivo-fetch price",
      {fmt::format("tickers: {}", bracket_list(tickers)), "endpoint: GetStockSecuritiesInfoService/getStockPriceInfo",
       "params: numOfRows=1, resultType=json, likeSrtnCd=<ticker>", fmt::format("timeout: {}ms", k.timeout_ms),
       fmt::format("retries: {}", k.retry_count), fmt::format("retry_delay: {}ms", k.retry_delay_ms),
       fmt::format("cache_dir: {}", cache_dir_text()), fmt::format("no_cache: {}", cli.no_cache), api_key_line()},
      cli);
}

int ohlcv_plan(const Ohlcv& o, const TevoConfig& config, const Cli& cli) {
  const auto& k = config.api_krx;
  return emit_plan("Execution plan for kivo-fetch ohlcv",
                   {fmt::format("ticker: {}", o.ticker), fmt::format("range: {} ~ {}", o.from, o.to),
                    "endpoint: GetStockSecuritiesInfoService/getStockPriceInfo",
                    fmt::format("params: numOfRows=100, resultType=json, likeSrtnCd={}, beginBasDt={}, endBasDt={}",
                                o.ticker, o.from, o.to),
                    fmt::format("timeout: {}ms", k.timeout_ms), fmt::format("retries: {}", k.retry_count),
                    fmt::format("retry_delay: {}ms", k.retry_delay_ms), fmt::format("cache_dir: {}", cache_dir_text()),
                    fmt::format("no_cache: {}", cli.no_cache), api_key_line()},
                   cli);
}

// The failed outcome of a missing ticker list or key; its code ends the process.
int fail_run(const std::string& summary, const Cli& cli) { return tevo_core::emit_failed(kTool, summary, cli.common); }

// The client of the run, built when its first request is due: a run answered wholly
// from the cache never loads libcurl. A client that cannot be built ends the run.
class ClientOnDemand {
 public:
  explicit ClientOnDemand(const tevo_core::ApiKrxConfig& settings) : settings_(settings) {}

  Result<ApiClient*> get() {
    if (!client_) {
      auto made = ApiClient::make(settings_.timeout_ms, settings_.retry_count, settings_.retry_delay_ms);
      if (!made) return std::unexpected(std::move(made.error()));
      client_.emplace(std::move(*made));
    }
    return &*client_;
  }

 private:
  const tevo_core::ApiKrxConfig& settings_;
  std::optional<ApiClient> client_;
};

struct PriceRun {
  std::vector<PriceResult> results;
  std::uint64_t cache_hits = 0;
  std::vector<std::string> errors;
  std::vector<std::string> cache_warnings;
};

// One ticker after the other: a fresh cache entry spares the request; every fetched
// record is stored unless the cache is bypassed. The error is the client's that could
// not be built.
Result<PriceRun> fetch_prices(const std::vector<std::string>& tickers, const std::string& key, ClientOnDemand& client,
                              const FetchCache& cache, const tevo_core::OperationalDateTime& now, bool no_cache) {
  PriceRun out;
  for (const auto& ticker : tickers) {
    if (!no_cache) {
      auto hit = cache.get_price_at(kSource, ticker, now);
      if (!hit) {
        out.cache_warnings.push_back(fmt::format("Cache read failed for {}: {}", ticker, hit.error().outermost()));
      } else if (*hit) {
        ++out.cache_hits;
        out.results.push_back(std::move(**hit));
        continue;
      }
    }
    auto ready = client.get();
    if (!ready) return std::unexpected(std::move(ready.error()));
    auto rec = fetch_price(**ready, key, ticker, kVersion);
    if (!rec) {
      out.errors.push_back(fmt::format("Ticker {}: {}", ticker, rec.error().outermost()));
      continue;
    }
    if (!no_cache) {
      if (auto stored = cache.store_price_at(kSource, *rec, now.date); !stored)
        out.cache_warnings.push_back(fmt::format("Cache write failed for {}: {}", ticker, stored.error().outermost()));
    }
    out.results.push_back(std::move(*rec));
  }
  return out;
}

void print_prices(const PriceRun& r, const Cli& cli) {
  if (cli.common.json) {
    auto o = CommandOutcome::make(
        kTool, OutcomeStatus::Applied,
        fmt::format("Fetched price for {} ticker(s) (cache hits: {})", r.results.size(), r.cache_hits));
    Json results = Json::array();
    for (const auto& rec : r.results) results.push_back(to_json_value(rec));
    Json data = Json::object();
    data["cache_hits"] = r.cache_hits;
    data["no_cache"] = cli.no_cache;
    data["results"] = r.results.size() == 1 ? results[0] : results;
    o = std::move(o).with_data(std::move(data));
    o.warnings = r.errors;
    o.warnings.insert(o.warnings.end(), r.cache_warnings.begin(), r.cache_warnings.end());
    tevo_core::emit_outcome(o, cli.common);
    return;
  }
  const bool flags = cli.format && *cli.format == "flags";
  for (std::size_t i = 0; i < r.results.size(); ++i) {
    if (flags) {
      print_price_flags(r.results[i]);
    } else {
      if (i > 0) std::fputs("\n", stdout);
      print_price(r.results[i]);
    }
  }
  for (const auto& e : r.errors) tevo_core::warn_line("Error: " + e);
}

Result<int> run_price(const Price& p, const Cli& cli, const TevoConfig& config, const tevo_core::RunStart& start) {
  const auto tickers = collect_tickers(p.ticker, p.tickers);
  if (tickers.empty()) return fail_run("Provide --ticker or --tickers", cli);
  if (cli.common.explain) return price_plan(tickers, config, cli);
  auto key = resolve_api_key();
  if (!key) return fail_run("API key error: " + key.error().outermost(), cli);
  if (cli.common.dry_run) {
    std::string summary = fmt::format("Would fetch price for: {}\nAPI key: {}\nCache: {}", bracket_list(tickers),
                                      mask_key(*key), cli.no_cache ? "bypass" : "enabled");
    for (const auto& t : tickers) summary += "\nURL: " + price_url("***", t);
    Json data = Json::object();
    data["action"] = "price";
    data["no_cache"] = cli.no_cache;
    data["tickers"] = tickers;
    tevo_core::emit_outcome(
        CommandOutcome::make(kTool, OutcomeStatus::Planned, std::move(summary)).with_data(std::move(data)), cli.common);
    log_fetch(config, "price", 0, true, start);
    return 0;
  }
  ClientOnDemand client(config.api_krx);
  const FetchCache cache = FetchCache::make();
  // one reading of the clock keys and judges every entry of the run
  const auto now = tevo_core::operational_datetime();
  auto fetched = fetch_prices(tickers, *key, client, cache, now, cli.no_cache);
  if (!fetched) return std::unexpected(std::move(fetched.error()));
  print_prices(*fetched, cli);
  log_fetch(config, "price", 0, false, start);
  return 0;
}

Result<int> run_ohlcv(const Ohlcv& o, const Cli& cli, const TevoConfig& config, const tevo_core::RunStart& start) {
  if (cli.common.explain) return ohlcv_plan(o, config, cli);
  auto key = resolve_api_key();
  if (!key) return fail_run("API key error: " + key.error().outermost(), cli);
  if (cli.common.dry_run) {
    Json data = Json::object();
    data["action"] = "ohlcv";
    data["from"] = o.from;
    data["no_cache"] = cli.no_cache;
    data["ticker"] = o.ticker;
    data["to"] = o.to;
    tevo_core::emit_outcome(
        CommandOutcome::make(kTool, OutcomeStatus::Planned,
                             fmt::format("Would fetch OHLCV for: {} ({} ~ {})", o.ticker, o.from, o.to))
            .with_data(std::move(data)),
        cli.common);
    log_fetch(config, "ohlcv", 0, true, start);
    return 0;
  }
  ClientOnDemand client(config.api_krx);
  const FetchCache cache = FetchCache::make();
  const auto now = tevo_core::operational_datetime();

  std::optional<OhlcvResult> result;
  bool cache_hit = false;
  bool store = false;
  if (!cli.no_cache) {
    auto hit = cache.get_ohlcv_at(kSource, o.ticker, o.from, o.to, now);
    if (hit && *hit) {
      result = std::move(**hit);
      cache_hit = true;
    }
    store = hit.has_value();  // a cache that cannot be read is not written either
  }
  if (!result) {
    auto ready = client.get();
    if (!ready) return std::unexpected(std::move(ready.error()));
    auto fetched = fetch_ohlcv(**ready, *key, o.ticker, o.from, o.to, kVersion);
    if (!fetched) return std::unexpected(std::move(fetched.error()));
    result = std::move(*fetched);
    if (store) (void)cache.store_ohlcv_at(kSource, *result, now.date);
  }

  if (cli.common.json) {
    Json data = Json::object();
    data["cache_hit"] = cache_hit;
    data["no_cache"] = cli.no_cache;
    data["result"] = to_json_value(*result);
    tevo_core::emit_outcome(CommandOutcome::make(kTool, OutcomeStatus::Applied,
                                                 fmt::format("Fetched OHLCV for {} ({} ~ {}){}", o.ticker, o.from, o.to,
                                                             cache_hit ? " [cache]" : ""))
                                .with_data(std::move(data)),
                            cli.common);
  } else {
    print_ohlcv(*result);
  }
  log_fetch(config, "ohlcv", 0, false, start);
  return 0;
}

}  // namespace

std::vector<std::string> collect_tickers(const std::optional<std::string>& ticker,
                                         const std::optional<std::string>& tickers) {
  std::vector<std::string> out;
  if (ticker) out.push_back(*ticker);
  if (!tickers) return out;
  std::string_view rest = *tickers;
  while (true) {
    const auto comma = rest.find(',');
    const std::string_view piece = tevo_core::trim_ws(rest.substr(0, comma));
    if (!piece.empty() && std::find(out.begin(), out.end(), piece) == out.end()) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

Result<std::string> resolve_api_key() {
  for (const char* name : {"TEVO_KRX_API_KEY", "KRX_API_KEY"}) {
    auto v = tevo_core::env_text(name);
    if (v && !v->empty()) return *v;
  }
  return tevo_core::fail(kKeyHelp);
}

std::string mask_key(std::string_view key) {
  if (key.size() <= 4) return "***";
  std::size_t end = 0, pos = 0;
  while (pos < key.size()) {
    std::size_t next = pos;
    tevo_core::decode_utf8(key, next);
    if (next > 4) break;
    end = pos = next;
  }
  return std::string(key.substr(0, end)) + "***";
}

std::string bracket_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += '"';
    const std::string_view item = items[i];
    for (std::size_t pos = 0; pos < item.size();) {
      const std::size_t from = pos;
      const auto cp = tevo_core::decode_utf8(item, pos);
      if (!cp) {
        out.append(item, from, pos - from);  // not UTF-8: the bytes as they are
        continue;
      }
      switch (*cp) {
        case U'"':
          out += "\\\"";
          break;
        case U'\\':
          out += "\\\\";
          break;
        case U'\n':
          out += "\\n";
          break;
        case U'\r':
          out += "\\r";
          break;
        case U'\t':
          out += "\\t";
          break;
        case U'\0':
          out += "\\0";
          break;
        default:
          // the control characters: C0, DEL and C1 (U+0080 to U+009F)
          if (*cp < 0x20 || (*cp >= 0x7f && *cp <= 0x9f)) {
            out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(*cp));
          } else {
            out.append(item, from, pos - from);
          }
      }
    }
    out += '"';
  }
  return out + "]";
}

void log_fetch(const TevoConfig& config, const std::string& command, std::int32_t exit_code, bool dry_run,
               const tevo_core::RunStart& start) {
  tevo_core::RunFacts facts;
  facts.tool = kTool;
  facts.command = command;
  facts.args = start.args;
  facts.exit_code = exit_code;
  facts.dry_run = dry_run;
  tevo_db::RecordOptions options;
  options.jsonl_path = config.logging.jsonl_path;
  options.jsonl_enabled = config.logging.jsonl_enabled;
  options.sqlite_enabled = config.logging.sqlite_enabled;
  options.db_path = config.db_path;
  options.session_id = kTool;
  options.jsonl_warning = "warning: failed to write JSONL log: ";
  options.db_open_warning = "warning: failed to open database for logging: ";
  options.db_write_warning = "warning: failed to write SQLite log: ";
  tevo_db::record_run(facts, start.start, options);
}

Result<int> run(const Cli& cli, const tevo_core::RunStart& start) {
  const TevoConfig config = TevoConfig::load_or_defaults(cli.config);
  if (const auto* p = std::get_if<Price>(&cli.command)) return run_price(*p, cli, config, start);
  return run_ohlcv(std::get<Ohlcv>(cli.command), cli, config, start);
}

}  // namespace kivo_fetch

/*
 * Runs the price subcommand: it builds the ticker list from --ticker and --tickers, then prints a
 * plan (--explain), prints a dry run with the key masked, or fetches every ticker and prints the
 * results. fetch_prices takes the tickers in order and answers each from the cache when an entry
 * is there; otherwise it asks setup.client for the HTTP client at that first miss and fetches the
 * ticker. Results, the cache hit count, per-ticker errors and cache warnings travel in a PriceRun
 * to print_prices. A ticker that fails and a cache read or write that fails become warnings, but a
 * client that cannot be had ends the whole run with its error. bracket_list and quoted_item render
 * the ticker list shown by the plan and the dry run, with control characters escaped.
 */
#include "price.h"

#include "krx_response.h"
#include "output.h"
#include "price_detail.h"
#include "records.h"
#include "tevo_core/outcome.h"
#include "tevo_core/standard_output.h"
#include "tevo_core/text.h"
#include "tevo_core/version.h"
#include "tevo_core/warn.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

namespace kivo_fetch {

using tevo_core::CommandOutcome;
using tevo_core::Json;
using tevo_core::Result;

namespace {

// Everything one fetch pass gathers for print_prices. results holds cache hits and fresh fetches
// in ticker order, and cache_hits counts the hits. errors holds one line for each ticker whose
// request failed, and cache_warnings one line for each failed cache read or write.
struct PriceRun {
  std::vector<PriceResult> results;
  std::uint64_t cache_hits = 0;
  std::vector<std::string> errors;
  std::vector<std::string> cache_warnings;
};

// The --explain view. run_price calls it before reading the API key, so a plan needs tickers but
// no key.
int price_plan(const std::vector<std::string>& tickers, const RunContext& run) {
  return emit_fetch_plan(run, "Execution plan for kivo-fetch price",
                         {fmt::format("tickers: {}", bracket_list(tickers))},
                         "numOfRows=1, resultType=json, likeSrtnCd=<ticker>");
}

int price_dry_run(const std::vector<std::string>& tickers, const std::string& key, const RunContext& run) {
  std::string summary = fmt::format("Would fetch price for: {}\nAPI key: {}\nCache: {}", bracket_list(tickers),
                                    mask_key(key), run.cli.no_cache ? "bypass" : "enabled");
  // Each URL is built with "***" in the key's place, so the dry run never prints the key itself;
  // the summary shows only mask_key's form of it.
  for (const auto& t : tickers) summary += "\nURL: " + price_url("***", t);
  Json data = Json::object();
  data["action"] = "price";
  data["no_cache"] = run.cli.no_cache;
  data["tickers"] = tickers;
  return emit_dry_run(run, "price", std::move(summary), std::move(data));
}

// One ticker after the other: a fresh cache entry spares the request; every fetched
// record is stored unless the cache is bypassed. The error is the client's that could
// not be built.
Result<PriceRun> fetch_prices(const std::vector<std::string>& tickers, FetchSetup& setup, bool no_cache) {
  PriceRun out;
  for (const auto& ticker : tickers) {
    // A failed cache read is only a warning, and the ticker falls through to the network. A read
    // that succeeds but finds no entry also falls through. Only an entry that is present skips the
    // request.
    if (!no_cache) {
      auto hit = setup.cache.get_price_at(kSource, ticker, setup.now);
      if (!hit) {
        out.cache_warnings.push_back(fmt::format("Cache read failed for {}: {}", ticker, hit.error().outermost()));
      } else if (*hit) {
        ++out.cache_hits;
        out.results.push_back(std::move(**hit));
        continue;
      }
    }
    // The client is asked for only on a cache miss, so a run answered wholly from the cache never
    // touches it. If the client cannot be had, the run ends here and the results gathered so far
    // are dropped.
    auto ready = setup.client.get();
    if (!ready) return std::unexpected(std::move(ready.error()));
    auto rec = fetch_price(**ready, setup.key, ticker, tevo_core::kToolVersion);
    if (!rec) {
      // A failed ticker is recorded and skipped, and the loop goes on with the next one.
      out.errors.push_back(fmt::format("Ticker {}: {}", ticker, rec.error().outermost()));
      continue;
    }
    if (!no_cache) {
      // Stored under the date part of now, the same clock the read above used. A failed write
      // still leaves the fetched record in the results.
      if (auto stored = setup.cache.store_price_at(kSource, *rec, setup.now.date); !stored)
        out.cache_warnings.push_back(fmt::format("Cache write failed for {}: {}", ticker, stored.error().outermost()));
    }
    out.results.push_back(std::move(*rec));
  }
  return out;
}

void print_prices(const PriceRun& r, const Cli& cli) {
  if (cli.common.json) {
    auto o = CommandOutcome::make(
        kTool, tevo_core::OutcomeStatus::Applied,
        fmt::format("Fetched price for {} ticker(s) (cache hits: {})", r.results.size(), r.cache_hits));
    Json results = Json::array();
    for (const auto& rec : r.results) results.push_back(to_json_value(rec));
    Json data = Json::object();
    data["cache_hits"] = r.cache_hits;
    data["no_cache"] = cli.no_cache;
    // Exactly one result is emitted as a bare object; any other count, zero included, is emitted
    // as an array. For example, one ticker gives {...} and two give [{...}, {...}].
    data["results"] = r.results.size() == 1 ? results[0] : results;
    o = std::move(o).with_data(std::move(data));
    // Ticker errors come first among the warnings and cache warnings follow. The status stays
    // Applied even when every ticker failed.
    o.warnings = r.errors;
    o.warnings.insert(o.warnings.end(), r.cache_warnings.begin(), r.cache_warnings.end());
    tevo_core::emit_outcome(o, cli.common);
    return;
  }
  // The flags format prints records back to back, while the default form puts a blank line between
  // them. In text mode only ticker errors reach standard error; cache warnings appear only in the
  // JSON outcome.
  const bool flags = cli.format && *cli.format == "flags";
  for (std::size_t i = 0; i < r.results.size(); ++i) {
    if (flags) {
      print_price_flags(r.results[i]);
    } else {
      if (i > 0) tevo_core::write_standard_output("\n");
      print_price(r.results[i]);
    }
  }
  for (const auto& e : r.errors) tevo_core::warn_line("Error: " + e);
}

}  // namespace

std::vector<std::string> collect_tickers(const std::optional<std::string>& ticker,
                                         const std::optional<std::string>& tickers) {
  std::vector<std::string> out;
  // --ticker goes in as typed, neither trimmed nor checked for emptiness, so "" or " a " survives
  // unchanged.
  if (ticker) out.push_back(*ticker);
  if (!tickers) return out;
  std::string_view rest = *tickers;
  while (true) {
    // When no comma is left, substr(0, npos) takes the rest, so the last piece is handled before
    // the loop breaks. For example, "a, ,b," yields the pieces "a", "", "b" and "", and keeps a
    // and b.
    const auto comma = rest.find(',');
    const std::string_view piece = tevo_core::trim_ws(rest.substr(0, comma));
    // The duplicate check is an exact, case-sensitive byte match against everything kept so far,
    // the --ticker value included.
    if (!piece.empty() && std::find(out.begin(), out.end(), piece) == out.end()) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

namespace {

// One ticker between quotation marks, escaped as bracket_list says.
std::string quoted_item(std::string_view item) {
  std::string out = "\"";
  for (std::size_t pos = 0; pos < item.size();) {
    const std::size_t from = pos;
    // decode_utf8 moves pos past what it read, failure included, and the loop relies on that to
    // advance. from marks where this character began, so its original bytes can be copied.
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
          // Every other character, multi-byte ones included, is copied as its original bytes
          // rather than re-encoded.
          out.append(item, from, pos - from);
        }
    }
  }
  return out + '"';
}

}  // namespace

std::string bracket_list(const std::vector<std::string>& items) {
  std::vector<std::string> quoted;
  quoted.reserve(items.size());
  for (const auto& item : items) quoted.push_back(quoted_item(item));
  // An empty list gives "[]".
  return "[" + tevo_core::join(quoted, ", ") + "]";
}

Result<int> run_price(const Price& p, const RunContext& run) {
  const auto tickers = collect_tickers(p.ticker, p.tickers);
  // The ticker check comes first, so --explain and --dry-run also fail without tickers. A plan is
  // then answered before the key is required, and a dry run only after it.
  if (tickers.empty()) return fail_run("Provide --ticker or --tickers", run.cli);
  if (run.cli.common.explain) return price_plan(tickers, run);
  auto key = api_key_or_fail(run.cli);
  if (!key) return key.error();
  if (run.cli.common.dry_run) return price_dry_run(tickers, *key, run);
  FetchSetup setup(std::move(*key), run.config.api_krx);
  auto fetched = fetch_prices(tickers, setup, run.cli.no_cache);
  if (!fetched) return std::unexpected(std::move(fetched.error()));
  print_prices(*fetched, run.cli);
  // Reached only after a completed fetch pass, even one where every ticker failed. A client error
  // returns above and skips this record.
  record(run, "price", false);
  return 0;
}

}  // namespace kivo_fetch

// The built kivo-fetch end to end: scratch home, clean environment, a machine time zone
// other than Seoul, a real database file. Runs that may send a request either meet the
// fake service inside a loopback-only network namespace or have https_proxy on a closed
// loopback port, so no test reaches the outside world.
#include "fetch_cache.h"
#include "net_harness/fake_service.h"
#include "testing/program_fixture.h"
#include "testing/testing.h"
#include "tevo_core/clock.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <tuple>
#include <unistd.h>

namespace kivo_fetch {
namespace {

using nlohmann::json;
using tevo_testing::read_file;
using tevo_testing::RunResult;
using tevo_testing::write_file;

// A key as the portal hands it out, percent-encoded; the service may echo it decoded
// or JSON-escaped. Every form holds kKeyCore.
const std::string kKey = "E2eSecretKey0123%2F4567%2Bab%3D%3D";
const std::string kKeyDecoded = "E2eSecretKey0123/4567+ab==";
const std::string kKeyJsonEscaped = "E2eSecretKey0123\\/4567+ab\\u003d\\u003d";
const std::string kKeyCore = "SecretKey";
const std::string kClosedProxy = "http://127.0.0.1:9";
// Room for the program and its libraries, far less than an endless body needs.
constexpr std::uint64_t kAddressSpaceLimit = std::uint64_t{256} << 20;

json item(const std::string& ticker, const std::string& name, const std::string& price) {
  return {{"basDt", "20261214"},
          {"srtnCd", ticker},
          {"itmsNm", name},
          {"clpr", price},
          {"vs", "-1500"},
          {"fltRt", "-2.11"},
          {"mkp", "72500"},
          {"hipr", "72000"},
          {"lopr", "70500"},
          {"trqu", "1234567"},
          {"mrktTotAmt", "423000000000000"}};
}

json body(const json& items, const std::string& code = "00", const std::string& msg = "NORMAL SERVICE.") {
  return {{"response",
           {{"header", {{"resultCode", code}, {"resultMsg", msg}}},
            {"body", {{"numOfRows", 1}, {"items", items.is_null() ? json::object() : json{{"item", items}}}}}}}};
}

json ok(const json& items) { return {{"status", 200}, {"body_json", body(items)}}; }

class FetchE2E : public tevo_testing::ProgramTest {
 protected:
  tevo_testing::Path out = root / "out";
  FetchCache cache{out / "Stock/data/cache"};

  FetchE2E() {
    env["TEVO_OUTPUT_DIR"] = out.string();
    env["TEVO_KRX_API_KEY"] = kKey;
    env["https_proxy"] = kClosedProxy;  // a request that should not happen fails here
    config("[api.krx]\nretry_count = 0\nretry_delay_ms = 0\ntimeout_ms = 3000\n");
  }

  void config(const std::string& toml) { write_file(root / "home/.config/tevo-tools/config.toml", toml); }

  RunResult fetch(const std::vector<std::string>& args) { return run_program("kivo-fetch", args); }

  kivo_fetch_net_harness::FakeRun net(const json& answers, const std::vector<std::string>& args,
                                      const std::vector<std::string>& extra = {}) {
    return net_scenario({{"answers", answers}}, tevo_testing::bin_path("kivo-fetch"), args, extra);
  }
  // `program` (kivo-fetch, or a command that starts it) against the fake playing `scenario`.
  kivo_fetch_net_harness::FakeRun net_scenario(const json& scenario, const tevo_testing::Path& program,
                                               const std::vector<std::string>& args,
                                               const std::vector<std::string>& extra = {}) {
    auto e = env;
    e.erase("https_proxy");  // the harness points it at the fake
    return kivo_fetch_net_harness::run_with_fake_service(scenario, program, args, e, extra, work);
  }

  // tool, session_id, command, dry_run and exit_code of every execution row
  std::vector<std::string> rows() const {
    return ProgramTest::rows("SELECT tool, session_id, command, dry_run, exit_code FROM execution_log ORDER BY id", 5);
  }

  // The key, in any of its forms, in nothing the run wrote: its streams and every file
  // under the scratch root.
  void expect_no_key(const RunResult& r) const {
    EXPECT_EQ(r.out.find(kKeyCore), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find(kKeyCore), std::string::npos) << r.err;
    for (const auto& [name, bytes] : tevo_testing::files_below(root.path()))
      EXPECT_EQ(bytes.find(kKeyCore), std::string::npos) << name;
  }

  PriceResult seeded_price(const std::string& ticker) const {
    return {ticker,          "삼성전자", 71000, -1500, -2.11,    1234567,
            423000000000000, 72000,      70500, 72500, "KRX_OA", tevo_core::rfc3339_utc(tevo_core::now_utc(), "+00:00"),
            "0.1.0",         "1.0"};
  }
  void seed_price(const std::string& ticker) {
    ASSERT_TRUE(cache.store_price_at("KRX_OA", seeded_price(ticker), tevo_core::operational_date()));
  }
  void seed_ohlcv() {
    OhlcvResult r{"005930", "삼성전자", {{"20261214", 72500, 73000, 70500, 71000, 12345678}},   "20261201", "20261214",
                  1,        "KRX_OA",   tevo_core::rfc3339_utc(tevo_core::now_utc(), "+00:00"), "0.1.0",    "1.0"};
    ASSERT_TRUE(cache.store_ohlcv_at("KRX_OA", r, tevo_core::operational_date()));
  }
  tevo_testing::Path cache_file() const { return cache.file_path("KRX_OA", today()); }
};

#define SKIP_IF(run) \
  if ((run).skipped) GTEST_SKIP() << (run).skip_reason

TEST_F(FetchE2E, UsageVersionAndHelp) {
  EXPECT_EQ(fetch({}).exit_code, 2);
  auto v = fetch({"--version"});
  EXPECT_EQ(v.exit_code, 0);
  EXPECT_EQ(v.out, "kivo-fetch 0.1.0\n");
  auto missing = fetch({"ohlcv", "--ticker", "005930", "--from", "20261201"});
  EXPECT_EQ(missing.exit_code, 2);
  auto help = fetch({"price", "--help"});
  EXPECT_EQ(help.exit_code, 0);
  for (const char* opt :
       {"--ticker", "--tickers", "--dry-run", "--json", "--explain", "--format", "--config", "--no-cache"})
    EXPECT_NE(help.out.find(opt), std::string::npos) << opt;
  EXPECT_FALSE(std::filesystem::exists(state));  // nothing logged, no database
}

TEST_F(FetchE2E, MissingTickersOrKeyEndInFailedOutcomes) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"price"}, {"price", "--tickers", ","}, {"--explain", "price"}, {"price", "--dry-run", "--tickers", " "}}) {
    auto r = fetch(args);
    EXPECT_EQ(r.exit_code, 10);
    EXPECT_EQ(r.out, "Provide --ticker or --tickers\n") << r.out;
  }
  env.erase("TEVO_KRX_API_KEY");
  env["KRX_API_KEY"] = "";
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"price", "--ticker", "005930"}, {"--dry-run", "ohlcv", "--ticker", "1", "--from", "2", "--to", "3"}}) {
    auto r = fetch(args);
    EXPECT_EQ(r.exit_code, 10);
    EXPECT_TRUE(
        r.out.starts_with("API key error: KRX API key not found.\nSet one of the following environment "
                          "variables:\n\n1. export TEVO_KRX_API_KEY="))
        << r.out;
  }
  auto j = fetch({"price", "--ticker", "005930", "--json"});
  EXPECT_EQ(j.exit_code, 10);
  EXPECT_EQ(outcome(j)["status"], "failed");
  EXPECT_TRUE(outcome(j)["summary"].get<std::string>().ends_with(
      "Get your key at: https://www.data.go.kr/data/15094808/openapi.do"));
  EXPECT_FALSE(std::filesystem::exists(state));
}

TEST_F(FetchE2E, ExplainShowsThePlanWithTheMaskedKeyAndRecordsNothing) {
  auto r = fetch({"--explain", "ohlcv", "--ticker", "005930", "--from", "20261201", "--to", "20261214", "--no-cache"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "Execution plan for kivo-fetch ohlcv\nExecution plan:\n"
            "  1. ticker: 005930\n  2. range: 20261201 ~ 20261214\n"
            "  3. endpoint: GetStockSecuritiesInfoService/getStockPriceInfo\n"
            "  4. params: numOfRows=100, resultType=json, likeSrtnCd=005930, beginBasDt=20261201, endBasDt=20261214\n"
            "  5. timeout: 3000ms\n  6. retries: 0\n  7. retry_delay: 0ms\n"
            "  8. cache_dir: " +
                (out / "Stock/data/cache/KRX_OA").string() +
                "\n"
                "  9. no_cache: true\n  10. api_key: found (E2eS***)\n");
  expect_no_key(r);
  auto j = fetch({"price", "--tickers", "005930,000660", "--explain", "--dry-run", "--json"});
  auto plan = outcome(j)["explain"];
  ASSERT_EQ(plan.size(), 9u);
  EXPECT_EQ(plan[0], "tickers: [\"005930\", \"000660\"]");
  EXPECT_EQ(outcome(j)["status"], "planned");
  EXPECT_TRUE(outcome(j)["data"].is_null());
  expect_no_key(j);
  env.erase("TEVO_KRX_API_KEY");
  auto unset = fetch({"price", "--ticker", "005930", "--explain"});
  EXPECT_EQ(unset.exit_code, 0);
  EXPECT_TRUE(unset.out.ends_with("  9. api_key: NOT SET\n")) << unset.out;
  EXPECT_FALSE(std::filesystem::exists(state));
}

TEST_F(FetchE2E, DryRunShowsMaskedAddressesAndIsRecorded) {
  auto r = fetch({"price", "--tickers", "005930, 000660", "--dry-run"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string url =
      "https://apis.data.go.kr/1160100/service/GetStockSecuritiesInfoService/getStockPriceInfo"
      "?serviceKey=***&numOfRows=1&resultType=json&likeSrtnCd=";
  EXPECT_EQ(r.out, "Would fetch price for: [\"005930\", \"000660\"]\nAPI key: E2eS***\nCache: enabled\nURL: " + url +
                       "005930\nURL: " + url + "000660\n");
  auto j = fetch({"--json", "--no-cache", "--dry-run", "ohlcv", "--ticker", "005930", "--from", "a", "--to", "b"});
  EXPECT_EQ(outcome(j)["summary"], "Would fetch OHLCV for: 005930 (a ~ b)");
  EXPECT_EQ(outcome(j)["data"],
            json({{"action", "ohlcv"}, {"from", "a"}, {"no_cache", true}, {"ticker", "005930"}, {"to", "b"}}));
  auto lines = jsonl();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["tool"], "kivo-fetch");
  EXPECT_EQ(lines[0]["command"], "price");
  EXPECT_EQ(lines[0]["args"], json({"price", "--tickers", "005930, 000660", "--dry-run"}));
  EXPECT_EQ(lines[0]["dry_run"], true);
  EXPECT_EQ(lines[0]["exit_code"], 0);
  EXPECT_EQ(lines[0]["tool_version"], "0.1.0");
  EXPECT_EQ(lines[1]["command"], "ohlcv");
  EXPECT_EQ(rows(),
            (std::vector<std::string>{"kivo-fetch\tkivo-fetch\tprice\t1\t0", "kivo-fetch\tkivo-fetch\tohlcv\t1\t0"}));
  expect_no_key(j);
  EXPECT_FALSE(std::filesystem::exists(out / "Stock"));

  // an empty TEVO_KRX_API_KEY gives way to KRX_API_KEY
  env["TEVO_KRX_API_KEY"] = "";
  env["KRX_API_KEY"] = "legacy-key";
  EXPECT_NE(fetch({"price", "--ticker", "1", "--dry-run"}).out.find("API key: lega***\n"), std::string::npos);
}

TEST_F(FetchE2E, LoggingSwitches) {
  config("[logging]\njsonl_enabled = false\n");
  EXPECT_EQ(fetch({"price", "--ticker", "1", "--dry-run"}).exit_code, 0);
  EXPECT_FALSE(std::filesystem::exists(state / "logs/execution.jsonl"));
  EXPECT_EQ(rows(), std::vector<std::string>{"kivo-fetch\tkivo-fetch\tprice\t1\t0"});

  tevo_testing::TempDir other;
  config("[logging]\nsqlite_enabled = false\njsonl_path = \"" + (other / "fetch.jsonl").string() + "\"\n");
  EXPECT_EQ(fetch({"price", "--ticker", "1", "--dry-run"}).exit_code, 0);
  EXPECT_EQ(rows().size(), 1u);
  EXPECT_NE(read_file(other / "fetch.jsonl").find("\"tool\":\"kivo-fetch\""), std::string::npos);

  // failures of either step are warnings; the run still ends well
  write_file(root / "blocker", "a regular file where a folder belongs");
  config("[logging]\njsonl_path = \"" + (root / "blocker/x.jsonl").string() + "\"\n[paths]\ndb = \"" +
         (root / "blocker/state.db").string() + "\"\n");
  auto r = fetch({"price", "--ticker", "1", "--dry-run"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.err.find("warning: failed to write JSONL log: creating log directory "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("warning: failed to open database for logging: "), std::string::npos) << r.err;
}

TEST_F(FetchE2E, CacheHitsAnswerWithoutTheService) {
  seed_price("005930");
  seed_ohlcv();
  auto j = fetch({"price", "--ticker", "005930", "--json"});
  EXPECT_EQ(j.exit_code, 0) << j.err;
  auto o = outcome(j);
  EXPECT_EQ(o["status"], "applied");
  EXPECT_EQ(o["summary"], "Fetched price for 1 ticker(s) (cache hits: 1)");
  EXPECT_EQ(o["data"]["cache_hits"], 1);
  EXPECT_EQ(o["data"]["results"]["name"], "삼성전자");  // one result: an object, not an array
  EXPECT_EQ(o.count("warnings"), 0u);

  auto text = fetch({"price", "--ticker", "005930"});
  EXPECT_EQ(text.out,
            "삼성전자 (005930)\n  현재가: 71,000 (-2.11%)\n  거래량: 1,234,567\n  시가총액: 423조\n"
            "  시가: 72,500 | 고가: 72,000 | 저가: 70,500\n");
  EXPECT_EQ(fetch({"price", "--ticker", "005930", "--format", "flags"}).out,
            "--price 71000 --change-pct -2.11 --volume 1234567 --market-cap 423000000000000\n");
  EXPECT_EQ(fetch({"--format", "FLAGS", "price", "--ticker", "005930"}).out, text.out);
  EXPECT_EQ(outcome(fetch({"--format", "flags", "price", "--ticker", "005930", "--json"}))["data"]["cache_hits"], 1);

  auto c = fetch({"ohlcv", "--ticker", "005930", "--from", "20261201", "--to", "20261214", "--json"});
  EXPECT_EQ(outcome(c)["summary"], "Fetched OHLCV for 005930 (20261201 ~ 20261214) [cache]");
  EXPECT_EQ(outcome(c)["data"]["cache_hit"], true);
  EXPECT_EQ(outcome(c)["data"]["result"]["records"][0]["close"], 71000);
  auto table = fetch({"ohlcv", "--ticker", "005930", "--from", "20261201", "--to", "20261214"});
  EXPECT_TRUE(table.out.starts_with("삼성전자 (005930) OHLCV [20261201 ~ 20261214]\n")) << table.out;
  EXPECT_EQ(jsonl().size(), 7u);
  expect_no_key(table);
}

TEST_F(FetchE2E, FetchedPricesFillTheCacheAndTheNextRunIsServedFromIt) {
  auto first = net(json::array({ok(item("005930", "삼성전자", "71,000")), ok(item("000660", "SK하이닉스", "180000"))}),
                   {"price", "--tickers", "005930,000660", "--json"});
  SKIP_IF(first);
  EXPECT_EQ(first.result.exit_code, 0) << first.result.err;
  auto o = outcome(first.result);
  EXPECT_EQ(o["summary"], "Fetched price for 2 ticker(s) (cache hits: 0)");
  ASSERT_EQ(o["data"]["results"].size(), 2u);
  EXPECT_EQ(o["data"]["results"][1]["name"], "SK하이닉스");
  EXPECT_EQ(o["data"]["results"][0]["price"], 71000);
  EXPECT_TRUE(o["data"]["results"][0]["collected_at"].get<std::string>().ends_with("+00:00"));
  EXPECT_EQ(first.events("request").size(), 2u);
  auto file = cache.load_file("KRX_OA", today());
  ASSERT_TRUE(file) << file.error().chain();
  EXPECT_EQ(file->price.size(), 2u);
  EXPECT_NE(read_file(cache_file()).find("\"name\": \"SK하이닉스\""), std::string::npos);  // not escaped

  auto second = net(json::array({ok(item("005930", "never", "1"))}), {"price", "--tickers", "005930,000660", "--json"});
  SKIP_IF(second);
  EXPECT_EQ(outcome(second.result)["summary"], "Fetched price for 2 ticker(s) (cache hits: 2)");
  EXPECT_TRUE(second.events("request").empty());
  EXPECT_EQ(rows(),
            (std::vector<std::string>{"kivo-fetch\tkivo-fetch\tprice\t0\t0", "kivo-fetch\tkivo-fetch\tprice\t0\t0"}));
  expect_no_key(second.result);
}

TEST_F(FetchE2E, ThreeTickersOneWithoutDataAndNoCache) {
  const json answers = json::array(
      {ok(item("005930", "삼성전자", "71000")), ok(json::array()), ok(item("000660", "SK하이닉스", "180000"))});
  auto j = net(answers, {"price", "--tickers", "005930,035720,000660", "--json", "--no-cache"});
  SKIP_IF(j);
  auto o = outcome(j.result);
  EXPECT_EQ(j.result.exit_code, 0);
  EXPECT_EQ(o["summary"], "Fetched price for 2 ticker(s) (cache hits: 0)");
  EXPECT_EQ(o["data"]["results"].size(), 2u);
  EXPECT_EQ(o["data"]["no_cache"], true);
  EXPECT_EQ(o["warnings"], json({"Ticker 035720: Ticker 035720 not found or no data"}));
  auto t = net(answers, {"price", "--tickers", "005930,035720,000660", "--no-cache"});
  SKIP_IF(t);
  EXPECT_EQ(t.result.exit_code, 0);
  EXPECT_NE(t.result.out.find("  시가: 72,500 | 고가: 72,000 | 저가: 70,500\n\nSK하이닉스 (000660)\n"),
            std::string::npos)
      << t.result.out;
  EXPECT_EQ(t.result.err, "Error: Ticker 035720: Ticker 035720 not found or no data\n");
  EXPECT_FALSE(std::filesystem::exists(out / "Stock"));  // bypassed: nothing stored
  auto all_fail = net(json::array({ok(json::array())}), {"price", "--tickers", "1,2", "--json"});
  SKIP_IF(all_fail);
  EXPECT_EQ(outcome(all_fail.result)["data"]["results"], json::array());
  EXPECT_EQ(outcome(all_fail.result)["status"], "applied");
}

// Every way a price request can fail: the ticker's error text names the failure, the
// run still ends with 0 and is recorded, retries follow the configuration, and the key
// shows nowhere, even where the service echoes it.
TEST_F(FetchE2E, PriceFailuresAreReportedPerTickerWithoutTheKey) {
  config("[api.krx]\nretry_count = 1\nretry_delay_ms = 150\ntimeout_ms = 1500\n");
  const std::string echo = "key " + kKey + " refused";
  const std::string decoded_echo = "key " + kKeyDecoded + " refused";
  struct Case {
    json answer;
    std::string warning_start;
    std::size_t connects;
  } cases[] = {
      {{{"status", 503}, {"body", echo}}, "Ticker 005930: HTTP 503 from API (attempt 2/2): key *** refused", 2},
      {{{"status", 401}, {"body", decoded_echo}}, "Ticker 005930: HTTP 401 from API (attempt 2/2): key *** refused", 2},
      {{{"status", 401}, {"body", "{\"msg\":\"" + kKeyJsonEscaped + "\"}"}},
       "Ticker 005930: HTTP 401 from API (attempt 2/2): {\"msg\":\"***\"}",
       2},
      {{{"status", 200}, {"body_json", body(nullptr, "30", decoded_echo)}},
       "Ticker 005930: KRX API error: [30] key *** refused",
       1},
      {{{"status", 200}, {"body", "<html>" + echo}}, "Ticker 005930: parsing KRX API JSON response", 1},
      {{{"status", 200}, {"body_json", body(nullptr, "30", echo)}},
       "Ticker 005930: KRX API error: [30] key *** refused",
       1},
      {{{"status", 200}, {"body", "{\"response\":"}, {"short_by", 40}}, "Ticker 005930: reading response body", 1},
      {{{"stall_before_head_ms", 4000}}, "Ticker 005930: Request failed (attempt 2/2): ", 2},
      {{{"status", 200}, {"body_json", body(json::array())}, {"stall_after_head_ms", 4000}},
       "Ticker 005930: reading response body",
       1},
      {{{"cert", "untrusted"}}, "Ticker 005930: Request failed (attempt 2/2): ", 2},
      {{{"cert", "wrong_host"}}, "Ticker 005930: Request failed (attempt 2/2): ", 2},
  };
  for (const auto& c : cases) {
    auto r = net(json::array({c.answer}), {"price", "--ticker", "005930", "--json"});
    SKIP_IF(r);
    EXPECT_EQ(r.result.exit_code, 0) << c.answer.dump();
    auto o = outcome(r.result);
    ASSERT_EQ(o["warnings"].size(), 1u) << r.result.out;
    EXPECT_TRUE(o["warnings"][0].get<std::string>().starts_with(c.warning_start)) << o["warnings"][0];
    auto connects = r.events("connect");
    EXPECT_EQ(connects.size(), c.connects) << c.answer.dump();
    if (connects.size() == 2) {
      EXPECT_GE(connects[1]["t"].get<double>() - connects[0]["t"].get<double>(), 0.15);
    }
    expect_no_key(r.result);
  }
  EXPECT_EQ(jsonl().size(), std::size(cases));
  // the text form: blocks on standard output (none here), the ticker's error on standard error
  auto t = net(json::array({{{"status", 404}, {"body", echo}}}), {"price", "--ticker", "005930", "--explain"});
  SKIP_IF(t);
  EXPECT_TRUE(t.events("connect").empty());  // a plan sends nothing
  expect_no_key(t.result);
  auto text = net(json::array({{{"status", 404}, {"body", echo}}}), {"price", "--ticker", "005930"});
  SKIP_IF(text);
  EXPECT_EQ(text.result.out, "");
  EXPECT_EQ(text.result.err, "Error: Ticker 005930: HTTP 404 from API (attempt 2/2): key *** refused\n");
}

TEST_F(FetchE2E, DamagedCacheFileWarnsStillFetchesAndStaysAsItWas) {
  write_file(cache_file(), "{\"date\": \"" + today() + "\"} trailing");
  auto r = net(json::array({ok(item("005930", "삼성전자", "71000"))}), {"price", "--ticker", "005930", "--json"});
  SKIP_IF(r);
  auto o = outcome(r.result);
  EXPECT_EQ(o["data"]["results"]["price"], 71000);
  const std::string path = cache_file().string();
  EXPECT_EQ(o["warnings"], json({"Cache read failed for 005930: parsing cache file " + path,
                                 "Cache write failed for 005930: parsing cache file " + path}));
  EXPECT_EQ(read_file(cache_file()), "{\"date\": \"" + today() + "\"} trailing");
}

TEST_F(FetchE2E, OhlcvFetchAndStoreAndFailures) {
  const json candles = json::array({item("005930", "삼성전자", "71000"), item("005930", "삼성전자", "70000")});
  auto r = net(json::array({ok(candles)}), {"ohlcv", "--ticker", "005930", "--from", "20261201", "--to", "20261214"});
  SKIP_IF(r);
  EXPECT_EQ(r.result.exit_code, 0) << r.result.err;
  EXPECT_TRUE(r.result.out.ends_with("  (2 records)\n")) << r.result.out;
  auto stored = cache.load_file("KRX_OA", today());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->ohlcv.count("005930:20261201:20261214"), 1u);
  const std::string before = read_file(cache_file());

  // --no-cache sends the request again and stores nothing
  auto again = net(json::array({ok(candles)}),
                   {"ohlcv", "--ticker", "005930", "--from", "20261201", "--to", "20261214", "--no-cache", "--json"});
  SKIP_IF(again);
  EXPECT_EQ(again.events("request").size(), 1u);
  EXPECT_EQ(outcome(again.result)["summary"], "Fetched OHLCV for 005930 (20261201 ~ 20261214)");
  EXPECT_EQ(outcome(again.result)["data"]["cache_hit"], false);
  EXPECT_EQ(read_file(cache_file()), before);
  EXPECT_EQ(jsonl().size(), 2u);

  // a failed fetch: one "Error: " line with the chain, status 10, nothing printed or logged
  const std::string echo = "{\"response\": \"" + kKey + "\"}";
  struct Case {
    json answer;
    std::vector<std::string> extra;
    std::string err_start;
  } cases[] = {
      {{{"status", 200}}, {"https_proxy=http://127.0.0.1:1"}, "Error: Request failed (attempt 1/1): "},
      {{{"status", 200}, {"body", echo}},
       {},
       "Error: parsing KRX API JSON response: invalid type: string \"***\", expected struct KrxResponseEnvelope at "
       "line 1 column "},
  };
  for (const auto& c : cases) {
    auto f = net(json::array({c.answer}), {"ohlcv", "--ticker", "1", "--from", "2", "--to", "3", "--json"}, c.extra);
    SKIP_IF(f);
    EXPECT_EQ(f.result.exit_code, 10);
    EXPECT_EQ(f.result.out, "");
    EXPECT_TRUE(f.result.err.starts_with(c.err_start)) << f.result.err;
    EXPECT_EQ(std::count(f.result.err.begin(), f.result.err.end(), '\n'), 1);
    expect_no_key(f.result);
  }
  EXPECT_EQ(jsonl().size(), 2u);
}

// A libcurl.so.4 without curl's functions on the library path: the first request that
// needs the client ends the run with the whole chain and status 10, prints no outcome
// and records nothing; a run answered wholly from the cache loads no libcurl.
TEST_F(FetchE2E, AClientThatCannotBeBuiltEndsTheRun) {
  seed_price("005930");
  env["LD_LIBRARY_PATH"] = KIVO_FETCH_STUB_CURL_DIR;
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"price", "--ticker", "000660"},
           {"price", "--ticker", "000660", "--json"},
           {"price", "--tickers", "005930,000660", "--json"},  // a cache hit first, then a request
           {"ohlcv", "--ticker", "005930", "--from", "20261201", "--to", "20261214"},
           {"--json", "ohlcv", "--ticker", "005930", "--from", "20261201", "--to", "20261214"}}) {
    auto r = fetch(args);
    EXPECT_EQ(r.exit_code, 10) << args[2];
    EXPECT_EQ(r.out, "") << args[2];
    EXPECT_EQ(r.err, "Error: building HTTP client: libcurl.so.4 lacks curl_global_init\n") << args[2];
  }
  EXPECT_TRUE(jsonl().empty());
  EXPECT_FALSE(db_exists());
  auto cached = fetch({"price", "--ticker", "005930", "--json"});
  EXPECT_EQ(cached.exit_code, 0) << cached.err;
  EXPECT_EQ(outcome(cached)["summary"], "Fetched price for 1 ticker(s) (cache hits: 1)");
}

// A name server that takes the query and never answers: the attempt ends within its
// time-out, not when the system resolver gives up (two tries of 5 s with its defaults).
// The run's duration is held against half of the resolver's wait, not against the
// time-out itself: a loaded machine or a sanitizer build adds a second or so to a run
// that kept its time-out, and a run that waited for the resolver takes all of its 10 s.
TEST_F(FetchE2E, ANameServerThatNeverAnswersHoldsNoAttemptPastTheTimeOut) {
  config("[api.krx]\nretry_count = 0\nretry_delay_ms = 0\ntimeout_ms = 1000\n");
  // no proxy: the service's own name is looked up
  auto r =
      net_scenario({{"answers", json::array({ok(item("005930", "삼성전자", "71000"))})}, {"name_server", "silent"}},
                   tevo_testing::bin_path("kivo-fetch"), {"price", "--ticker", "005930", "--json"}, {"https_proxy="});
  SKIP_IF(r);
  EXPECT_EQ(r.result.exit_code, 0) << r.result.err;
  EXPECT_FALSE(r.events("dns_query").empty());  // the look-up did meet the silent name server
  auto o = outcome(r.result);
  ASSERT_EQ(o["warnings"].size(), 1u) << r.result.out;
  EXPECT_TRUE(o["warnings"][0].get<std::string>().starts_with("Ticker 005930: Request failed (attempt 1/1): "))
      << o["warnings"][0];
  auto lines = jsonl();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_LE(lines[0]["duration_ms"].get<std::int64_t>(), 1000 + 750);
}

// An answer body without end, read under an address-space limit: once memory runs out
// the read fails through its own error path (status 10, the chain), never an abort.
TEST_F(FetchE2E, ABodyTooLargeForMemoryIsAFailedRead) {
  if (auto why = tevo_testing::memory_limit_unusable(); !why.empty()) GTEST_SKIP() << why;
  config("[api.krx]\nretry_count = 0\ntimeout_ms = 60000\n");  // memory runs out long before
  auto r = net_scenario({{"answers", json::array({{{"endless_body", true}}})}}, "prlimit",
                        {"--as=" + std::to_string(kAddressSpaceLimit), tevo_testing::bin_path("kivo-fetch").string(),
                         "--json", "ohlcv", "--ticker", "005930", "--from", "20261201", "--to", "20261214"});
  SKIP_IF(r);
  EXPECT_EQ(r.result.exit_code, 10) << r.result.err;
  EXPECT_EQ(r.result.out, "");
  EXPECT_EQ(r.result.err, "Error: reading response body: Cannot allocate memory\n");
  EXPECT_TRUE(jsonl().empty());
}

// Every lock the programs take, held at once by another process (this test): the
// folders of a document each for a fill, a save, a close and a forced render, the JSONL
// log, and the fetch cache's folder. Started together (in the fake service's network,
// which the fetch needs), no run waits without end (an outer time-out far above the
// wait guards that): the writers of documents end in their timed-out failed outcomes,
// writing and recording nothing, and the fetch prints its result with the cache's
// warning; its line goes into the log without the log's lock. This lives here because
// only the fetch cache's store needs the fake service, and the harness is kivo-fetch's.
TEST_F(FetchE2E, EveryLockHeldElsewhereIsWaitedForABoundedTime) {
  const tevo_testing::Path templates = root / "templates";
  env["TEVO_TEMPLATES_DIR"] = templates.string();
  write_file(templates / "note.toml", "[meta]\ntemplate_name = \"note\"\nschema_version = \"1\"\n");
  write_file(templates / "note.body.md", "# ${title}\n\n{{AGENT:next}}\n");
  auto request = [](const std::string& output) {
    return json{{"mode", "structured"},
                {"doc_type", "note"},
                {"title", "T"},
                {"output_path", output},
                {"template", "note"},
                {"provenance", {{"agent_id", "CC-1"}, {"session_id", "11111111-2222-4333-8444-555555555555"}}},
                {"intent", {{"save_mode", "create"}, {"terminal_kind", "none"}}}}
        .dump();
  };
  write_file(work / "close.json", request("close/c.md"));
  write_file(work / "save.json", request("save/s.md"));
  ASSERT_EQ(run_program("dalm-save", {"--from", "close.json"}).exit_code,
            0);  // the document to close; the log's first line
  write_file(work / "fill/f.md", "<!-- TEVO:SLOT a START -->\n<!-- TEVO:SLOT a END -->\n");
  std::filesystem::create_directories(work / "save");
  std::filesystem::create_directories(work / "render");
  const tevo_testing::Path cache_dir = cache_file().parent_path();
  std::filesystem::create_directories(cache_dir);
  const tevo_testing::Path log = state / "logs/execution.jsonl";

  std::vector<int> held;
  for (const auto& p : {work / "fill", work / "save", work / "close", work / "render", log, cache_dir}) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << p;
    ASSERT_EQ(::flock(fd, LOCK_EX), 0) << p;
    held.push_back(fd);
  }
  const auto files_before = tevo_testing::files_below(work);
  const auto lines_before = jsonl().size();
  const auto rows_before = rows().size();

  const tevo_testing::Path runs = root / "runs";
  std::filesystem::create_directories(runs);
  const std::string bin = tevo_testing::bin_path("kivo-fetch").parent_path().string();
  std::string script;
  const std::vector<std::pair<std::string, std::string>> started = {
      {"fill", "dalm-fill fill/f.md --slot a v --json"},
      {"save", "dalm-save --from save.json --json"},
      {"close", "dalm-close --artifact-id c --terminal-kind blocked --summary s --blocker-reason r --json"},
      {"render", "dalm-init render note --output render/r.md --var title T --force --json"},
      {"fetch", "kivo-fetch price --ticker 005930 --json"},
  };
  for (const auto& [name, command] : started) {
    const std::string out = (runs / name).string();
    script += "('" + bin + "'/" + command + " >'" + out + ".out' 2>'" + out + ".err'; echo $? >'" + out + ".rc') & ";
  }
  script += "wait";
  auto r = net_scenario({{"answers", json::array({ok(item("005930", "삼성전자", "71000"))})}}, "timeout",
                        {"120", "sh", "-c", script});
  for (const int fd : held) ::close(fd);
  SKIP_IF(r);
  ASSERT_EQ(r.result.exit_code, 0) << r.result.err;  // 124: a run waited past the outer time-out

  auto ended = [&](const std::string& name) {
    const std::string out = read_file(runs / (name + ".out"));
    return std::pair{read_file(runs / (name + ".rc")), json::parse(out, nullptr, false)};
  };
  const std::vector<std::tuple<std::string, std::string, std::string>> writers = {
      {"fill", "10\n", "fill"}, {"save", "1\n", "save"}, {"close", "1\n", "close"}, {"render", "1\n", "render"}};
  for (const auto& [name, rc, folder] : writers) {
    const auto [code, o] = ended(name);
    EXPECT_EQ(code, rc) << name << read_file(runs / (name + ".err"));
    EXPECT_EQ(o.value("summary", ""), "timed out waiting for the lock on " + folder) << name << o;
  }
  const auto [code, o] = ended("fetch");
  EXPECT_EQ(code, "0\n") << read_file(runs / "fetch.err");
  EXPECT_EQ(o["data"]["results"]["price"], 71000) << o;
  EXPECT_EQ(o["warnings"],
            json({"Cache write failed for 005930: timed out waiting for the lock on " + cache_dir.string()}));
  EXPECT_FALSE(std::filesystem::exists(cache_file()));

  EXPECT_EQ(tevo_testing::files_below(work), files_before);  // no document, receipt or spare changed
  const auto lines = jsonl();
  ASSERT_EQ(lines.size(), lines_before + 1);  // the fetch alone records
  EXPECT_EQ(lines.back()["tool"], "kivo-fetch");
  EXPECT_EQ(rows().size(), rows_before + 1);
}

}  // namespace
}  // namespace kivo_fetch

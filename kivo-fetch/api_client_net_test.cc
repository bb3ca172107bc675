// The HTTP client over real TLS through an HTTPS proxy: the fake stock price
// service in a loopback-only network namespace, its own CA in place of the
// system bundle. Skips where namespaces cannot be made (CI runs as root).
#include "api_client.h"
#include "curl_api.h"
#include "net_harness/fake_service.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>

namespace kivo_fetch {
namespace {

using kivo_fetch_net_harness::FakeRun;
using nlohmann::json;

// The key every probe run puts into its price address. expect_no_key searches the probe's output
// for exactly this text, so any leak of it in the form given here shows up.
const std::string kProbeKey = "NetTestKey%2F0123456789";

// Each case overrides single fields with designated initialisers. For example, {.retries = 2,
// .delay_ms = 200} keeps the 3000 ms time-out and makes three attempts with 200 ms between them.
struct Probe {
  std::uint64_t timeout_ms = 3000;
  std::uint32_t retries = 0;
  std::uint64_t delay_ms = 0;
};

// Runs the probe program inside the fake-service harness with the scripted answers. It passes four
// words: the time-out, the retries, the delay and a price address for ticker 005930. The
// environment is a clean one over a fresh temporary home, and `extra` goes to the harness as
// given.
FakeRun probe(const json& answers, const Probe& p = {}, const std::vector<std::string>& extra = {}) {
  tevo_testing::TempDir home;
  auto env = tevo_testing::clean_env(home.path());
  return kivo_fetch_net_harness::run_with_fake_service({{"answers", answers}}, KIVO_FETCH_HTTP_PROBE,
                                                       {std::to_string(p.timeout_ms), std::to_string(p.retries),
                                                        std::to_string(p.delay_ms), price_url(kProbeKey, "005930")},
                                                       env, extra);
}

// Both streams are searched, because the key could reach either the error text or a printed body.
void expect_no_key(const FakeRun& r) {
  EXPECT_EQ(r.result.out.find(kProbeKey), std::string::npos) << r.result.out;
  EXPECT_EQ(r.result.err.find(kProbeKey), std::string::npos) << r.result.err;
}

// One 200 answer must arrive unchanged on standard output. The proxy should see a single tunnel to
// the service host on port 443. The service should see one HTTP/1.1 GET with the key unencoded, as
// price_url built it.
TEST(ApiClientNetTest, FetchesThroughTheTunnelWithTheHostsCertificate) {
  json body = {{"response", {{"header", {{"resultCode", "00"}}}}}};
  auto r = probe(json::array({{{"status", 200}, {"body_json", body}}}));
  // The harness reports a skip where it cannot make the namespace, and the test then ends as
  // skipped rather than failed.
  if (r.skipped) GTEST_SKIP() << r.skip_reason;
  EXPECT_EQ(r.result.exit_code, 0) << r.result.err;
  EXPECT_EQ(json::parse(r.result.out), body);
  auto connects = r.events("connect");
  ASSERT_EQ(connects.size(), 1u);
  EXPECT_EQ(connects[0]["target"], "apis.data.go.kr:443");
  auto requests = r.events("request");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["line"], "GET /1160100/service/GetStockSecuritiesInfoService/getStockPriceInfo?serviceKey=" +
                                     kProbeKey + "&numOfRows=1&resultType=json&likeSrtnCd=005930 HTTP/1.1");
  // Only these two names appear because the client adds no header of its own.
  EXPECT_EQ(requests[0]["headers"], json::array({"Host", "Accept"}));
}

// Two runs share one cache folder. The CA file under the host's subfolder must exist after the
// first run and be byte-identical after the second.
TEST(ApiClientNetTest, TheCertificatesAreKeptWhereTheCallersCacheVariableSays) {
  // A run as another account names a cache folder of its own: the certificates are made
  // there once, and the next run is served from them and still trusts the fake.
  tevo_testing::TempDir cache;
  tevo_testing::ScopedEnv own({{"KIVO_FAKE_CERT_CACHE", cache.path().string()}});
  std::string first_ca;
  for (int run = 0; run < 2; ++run) {
    auto r = probe(json::array({{{"status", 200}, {"body", "cached"}}}));
    if (r.skipped) GTEST_SKIP() << r.skip_reason;
    EXPECT_EQ(r.result.exit_code, 0) << r.result.err;
    EXPECT_EQ(r.result.out, "cached");
    auto ca = tevo_testing::read_file(cache / "apis.data.go.kr/ca.pem");
    EXPECT_FALSE(ca.empty()) << "run " << run;
    if (run == 0) first_ca = ca;
    // Identical text shows that the second run reused the stored CA instead of generating one.
    EXPECT_EQ(ca, first_ca) << "the second run made the certificates again";
  }
}

// TLS fails before any head, so each attempt reaches the proxy but never the service. Two retries
// therefore give three connects and no request, and the error is the third attempt's "Request
// failed".
TEST(ApiClientNetTest, RefusesCertificatesItCannotTrustAndRetriesThem) {
  for (std::string cert : {"untrusted", "wrong_host"}) {
    auto r = probe(json::array({{{"cert", cert}, {"body", "never seen"}}}), {.retries = 2, .delay_ms = 200});
    if (r.skipped) GTEST_SKIP() << r.skip_reason;
    EXPECT_EQ(r.result.exit_code, 10);
    EXPECT_EQ(r.result.err.rfind("Error: Request failed (attempt 3/3): ", 0), 0u) << r.result.err;
    EXPECT_EQ(r.events("connect").size(), 3u) << cert;
    EXPECT_TRUE(r.events("request").empty()) << cert;
    auto c = r.events("connect");
    // The event times are compared against 0.2, the configured 200 ms pause, so consecutive
    // connects must be at least that far apart.
    for (std::size_t i = 1; i < c.size(); ++i) EXPECT_GE(c[i]["t"].get<double>() - c[i - 1]["t"].get<double>(), 0.2);
    expect_no_key(r);
  }
}

// Each case pairs one scripted answer with the expected error prefix and the number of requests
// the service saw. Failures before or at the status are retried. A stall after the head or a body
// 5 bytes short ends after one request, even with three retries left.
TEST(ApiClientNetTest, ScriptedFailuresEndAsTheClientPromises) {
  struct Case {
    const char* name;
    json answer;
    Probe p;
    std::string err_prefix;
    std::size_t requests;
  };
  const Case cases[] = {
      {"error status echoing the key",
       {{"status", 503}, {"body", "Service busy for serviceKey=" + kProbeKey}},
       {.retries = 1, .delay_ms = 100},
       "Error: HTTP 503 from API (attempt 2/2): Service busy for serviceKey=***\n",
       2},
      {"stall before the head",
       {{"stall_before_head_ms", 5000}},
       {.timeout_ms = 400, .retries = 1},
       "Error: Request failed (attempt 2/2): ",
       2},
      {"stall after the head",
       {{"body", "0123456789"}, {"stall_after_head_ms", 5000}},
       {.timeout_ms = 400, .retries = 3},
       "Error: reading response body: ",
       1},
      {"short body", {{"body", "0123456789"}, {"short_by", 5}}, {.retries = 3}, "Error: reading response body: ", 1},
  };
  // Each case gets a fresh probe run of its own, so the counts of requests are per case.
  for (const auto& k : cases) {
    auto r = probe(json::array({k.answer}), k.p);
    if (r.skipped) GTEST_SKIP() << r.skip_reason;
    EXPECT_EQ(r.result.exit_code, 10) << k.name;
    EXPECT_EQ(r.result.err.rfind(k.err_prefix, 0), 0u) << k.name << ": " << r.result.err;
    EXPECT_EQ(r.events("request").size(), k.requests) << k.name;
    expect_no_key(r);
  }
}

// Only the status decides success: an HTML body under a 200 is printed as it came, with no JSON
// check.
TEST(ApiClientNetTest, ANonJsonBodyIsReturnedAsItCame) {
  auto r = probe(json::array({{{"status", 200}, {"body", "<html>not json</html>"}}}));
  if (r.skipped) GTEST_SKIP() << r.skip_reason;
  EXPECT_EQ(r.result.exit_code, 0);
  EXPECT_EQ(r.result.out, "<html>not json</html>");
}

TEST(ApiClientNetTest, TheHttpsProxyVariablesTakeTurnsAsTheProgramSays) {
  struct Case {
    std::vector<std::string> env;
    bool through_fake;
  };
  const Case cases[] = {
      {{"HTTPS_PROXY={proxy}"}, true},
      {{"https_proxy={proxy}", "HTTPS_PROXY=http://127.0.0.1:1"}, true},
      // a set but bad or empty lower-case value leaves the request without a proxy:
      // the host does not resolve inside the namespace
      {{"https_proxy=http://[bad", "HTTPS_PROXY={proxy}"}, false},
      {{"https_proxy=", "HTTPS_PROXY={proxy}"}, false},
      {{"http_proxy={proxy}", "ALL_PROXY={proxy}"}, false},
      // a closed loopback port
      {{"https_proxy=http://127.0.0.1:1"}, false},
  };
  for (const auto& k : cases) {
    auto r = probe(json::array({{{"status", 200}, {"body", "via fake"}}}), {.retries = 1}, k.env);
    if (r.skipped) GTEST_SKIP() << r.skip_reason;
    // A proxied run opens exactly one tunnel. A failed one opens none, and with one retry its
    // error names attempt 2/2.
    if (k.through_fake) {
      EXPECT_EQ(r.result.exit_code, 0) << k.env[0] << " " << r.result.err;
      EXPECT_EQ(r.result.out, "via fake");
      EXPECT_EQ(r.events("connect").size(), 1u);
    } else {
      // Without a usable proxy the client tries to connect directly or, for the last case, to a
      // closed port. Either way no connect reaches the fake proxy.
      EXPECT_EQ(r.result.exit_code, 10) << k.env[0];
      EXPECT_EQ(r.result.err.rfind("Error: Request failed (attempt 2/2): ", 0), 0u) << r.result.err;
      EXPECT_TRUE(r.events("connect").empty()) << k.env[0];
    }
    expect_no_key(r);
  }
}

TEST(ApiClientNetTest, WithoutLibcurlOnlyBuildingTheClientFails) {
  // Hide the library in a private mount namespace (an empty file over it): the program
  // still starts and parses its words; building the client fails.
  auto api = load_curl();
  ASSERT_TRUE(api.has_value());
  Dl_info info{};
  ASSERT_NE(::dladdr(reinterpret_cast<void*>((*api)->easy_init), &info), 0);
  char* real = ::realpath(info.dli_fname, nullptr);
  ASSERT_NE(real, nullptr);
  std::string lib = real;
  std::free(real);
  // ns.words is a command line that enters a private mount namespace: its first word is the
  // program, the rest its arguments. An empty list means the namespace is unusable here.
  const auto& ns = tevo_testing::private_mount_namespace();
  if (ns.words.empty()) GTEST_SKIP() << "no private mount namespace here: " << ns.unusable;
  tevo_testing::TempDir home;
  auto env = tevo_testing::clean_env(home.path());
  // Inside the namespace, bash binds /dev/null over $1 (the library), shifts it off and execs the
  // remaining words: the probe and its own words.
  const std::string script = "mount --bind /dev/null \"$1\" && shift && exec \"$@\"";
  auto hidden = [&](const std::vector<std::string>& probe_args) {
    std::vector<std::string> args(ns.words.begin() + 1, ns.words.end());
    args.insert(args.end(), {"--", "bash", "-c", script, "_", lib, KIVO_FETCH_HTTP_PROBE});
    args.insert(args.end(), probe_args.begin(), probe_args.end());
    return tevo_testing::run(ns.words.front(), args, env);
  };
  // With no words the probe should stop at its usage error, which shows it starts without libcurl.
  // Any other exit code means the hiding did not work, so the test skips.
  auto usage = hidden({});
  if (usage.exit_code != 2) GTEST_SKIP() << "no private mount namespace here: " << usage.err;
  // A well-formed request to a closed port. It must fail while building the client, and the
  // loader's error must not carry the key.
  auto r = hidden({"1000", "0", "0", "http://127.0.0.1:1/?serviceKey=" + kProbeKey + "&numOfRows=1"});
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_EQ(r.err.rfind("Error: building HTTP client: cannot load libcurl.so.4: ", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find(kProbeKey), std::string::npos);
}

}  // namespace
}  // namespace kivo_fetch

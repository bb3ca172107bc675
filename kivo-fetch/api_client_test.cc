// The HTTP client against a scripted plain-http server on loopback.
#include "api_client.h"

#include "curl_api.h"
#include "net_harness/loopback_server.h"
#include "testing/testing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>

namespace kivo_fetch {
namespace {

using kivo_fetch_net_harness::Answer;
using kivo_fetch_net_harness::LoopbackServer;
using Script = std::vector<Answer>;
using namespace std::chrono_literals;

using tevo_testing::ScopedEnv;

// No proxy variable of the machine reaches these tests.
const std::map<std::string, std::optional<std::string>> kNoProxies = {
    {"https_proxy", std::nullopt}, {"HTTPS_PROXY", std::nullopt}, {"http_proxy", std::nullopt},
    {"HTTP_PROXY", std::nullopt},  {"all_proxy", std::nullopt},   {"ALL_PROXY", std::nullopt},
    {"no_proxy", std::nullopt},    {"NO_PROXY", std::nullopt}};

// SetUp ignores SIGPIPE on the client's behalf. env_ unsets all eight proxy variables for the
// fixture's lifetime, so only a case's own ScopedEnv can set one.
class ApiClientTest : public ::testing::Test {
 protected:
  // the client leaves SIGPIPE to its program, which ignores it
  void SetUp() override { tevo_testing::ignore_sigpipe(); }
  ScopedEnv env_{kNoProxies};
};

// A failed make is recorded as a test failure; the client is moved out of the result.
ApiClient client(std::uint64_t timeout_ms, std::uint32_t retries, std::uint64_t delay_ms) {
  auto c = ApiClient::make(timeout_ms, retries, delay_ms);
  EXPECT_TRUE(c.has_value());
  return std::move(*c);
}

// The values go in unencoded: the "&" in the key and in the end date and the space in the ticker
// appear literally.
TEST(RequestAddressTest, PutsTheValuesInAsGiven) {
  EXPECT_EQ(price_url("K&y", "00 5930"),
            "https://apis.data.go.kr/1160100/service/GetStockSecuritiesInfoService/getStockPriceInfo"
            "?serviceKey=K&y&numOfRows=1&resultType=json&likeSrtnCd=00 5930");
  EXPECT_EQ(ohlcv_url("KEY", "005930", "20240101", "x&y"),
            "https://apis.data.go.kr/1160100/service/GetStockSecuritiesInfoService/getStockPriceInfo"
            "?serviceKey=KEY&numOfRows=100&resultType=json&likeSrtnCd=005930&beginBasDt=20240101"
            "&endBasDt=x&y");
}

// Every 2xx status succeeds, 204 with its empty body included. A trailing 0xFF byte comes back as
// the three UTF-8 bytes of U+FFFD.
TEST_F(ApiClientTest, ReturnsTheBodyOfA2xxAnswerAsLossyText) {
  // 2xx of any kind and any body, invalid UTF-8 replaced.
  for (auto [status, body, want] :
       {std::tuple{200, std::string("{\"a\":1}"), std::string("{\"a\":1}")},
        std::tuple{200, std::string(), std::string()}, std::tuple{204, std::string(), std::string()},
        std::tuple{299, std::string("ok\xff"), std::string("ok\xef\xbf\xbd")}}) {
    LoopbackServer server(Script{{.status = status, .body = body}});
    auto c = client(2000, 0, 0);
    auto got = get_with_retry(c, server.base() + "/x");
    ASSERT_TRUE(got.has_value()) << got.error().chain();
    EXPECT_EQ(*got, want);
  }
}

// Uses the request line and header names as the server logged them: a single HTTP/1.1 GET carrying
// only Host and Accept.
TEST_F(ApiClientTest, SendsOnePlainHttp11GetWithoutHeadersOfItsOwn) {
  LoopbackServer server(Script{{.status = 200}});
  auto c = client(2000, 0, 0);
  ASSERT_TRUE(get_with_retry(c, server.base() + "/p?serviceKey=K&numOfRows=1").has_value());
  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].request_line, "GET /p?serviceKey=K&numOfRows=1 HTTP/1.1");
  EXPECT_EQ(seen[0].header_names, (std::vector<std::string>{"Host", "Accept"}));
}

// No non-2xx status is special, including a 302, which is not followed. A request with n retries
// makes n + 1 requests, so 503 with 3 retries ends on "attempt 4/4".
TEST_F(ApiClientTest, RetriesEveryNon2xxStatusWithTheFixedPause) {
  struct Case {
    int status;
    std::uint32_t retries;
    std::string want;
  };
  for (const auto& k :
       {Case{503, 3, "HTTP 503 from API (attempt 4/4): busy"}, Case{404, 1, "HTTP 404 from API (attempt 2/2): busy"},
        Case{500, 0, "HTTP 500 from API (attempt 1/1): busy"}, Case{302, 0, "HTTP 302 from API (attempt 1/1): busy"}}) {
    LoopbackServer server(Script{{.status = k.status, .body = "busy"}});
    auto c = client(2000, k.retries, 150);
    auto got = get_with_retry(c, server.base() + "/x");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().chain(), k.want);
    auto seen = server.seen();
    ASSERT_EQ(seen.size(), k.retries + 1u) << k.status;
    // The logged arrival times must be at least the 150 ms pause apart.
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i].at - seen[i - 1].at, 150ms);
  }
}

// The server answers 500 and then 200. The second attempt's "yes" is returned and the first error
// is dropped. The two retries left unused keep the count at 2.
TEST_F(ApiClientTest, AFailureFollowedByASuccessLeavesNoTrace) {
  LoopbackServer server(Script{{.status = 500, .body = "no"}, {.status = 200, .body = "yes"}});
  auto c = client(2000, 3, 10);
  auto got = get_with_retry(c, server.base() + "/x");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, "yes");
  EXPECT_EQ(server.seen().size(), 2u);
}

// Three cuts. 300 ASCII bytes become 200. A three-byte character spanning bytes 198 to 200 is
// dropped, leaving 198. 197 bytes plus that character end exactly at 200 and stay whole.
TEST_F(ApiClientTest, ShowsAtMost200BytesOfTheBodyEndingOnACharacter) {
  std::string long_body(300, 'a');
  // "가" is three bytes: starting at byte 198 it ends after byte 200.
  std::string korean = std::string(198, 'b') + "가" + std::string(50, 'c');
  for (auto [body, shown] : {std::pair{long_body, std::string(200, 'a')}, std::pair{korean, std::string(198, 'b')},
                             std::pair{std::string(197, 'd') + "가", std::string(197, 'd') + "가"}}) {
    LoopbackServer server(Script{{.status = 500, .body = body}});
    auto c = client(2000, 0, 0);
    auto got = get_with_retry(c, server.base() + "/x");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().chain(), "HTTP 500 from API (attempt 1/1): " + shown);
  }
}

TEST_F(ApiClientTest, TheKeyShowsAsStarsInEveryErrorText) {
  const std::string key = "SeCrEt%2BKey==";
  // An answer that echoes the key back in its body; a key just past byte 200 is cut off anyway.
  LoopbackServer server(Script{{.status = 401, .body = "bad serviceKey=" + key + " (" + key + ")"}});
  auto c = client(2000, 0, 0);
  auto got = get_with_retry(c, server.base() + "/x?serviceKey=" + key + "&numOfRows=1");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().chain(), "HTTP 401 from API (attempt 1/1): bad serviceKey=*** (***)");

  // Transport failures: a refused connection and an address libcurl will not send.
  for (const std::string& url : {"http://127.0.0.1:1/x?serviceKey=" + key + "&numOfRows=1", price_url(key, "00 59 30"),
                                 "http://127.0.0.1:1/ " + key + "?serviceKey=" + key}) {
    auto failed = get_with_retry(c, url);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().chain().rfind("Request failed (attempt 1/1): ", 0), 0u) << failed.error().chain();
    EXPECT_EQ(failed.error().chain().find(key), std::string::npos) << failed.error().chain();
  }
}

// Before the head, the 300 ms time-out hits both attempts and yields a bare "Request failed" with
// one message. After the head, one request fails with "reading response body" wrapped around the
// cause.
TEST_F(ApiClientTest, TimeOutBeforeTheHeadIsRetriedAfterItIsNot) {
  {
    LoopbackServer server(Script{{.status = 200, .body = "late", .stall_before_head_ms = 3000}});
    auto c = client(300, 1, 50);
    auto got = get_with_retry(c, server.base() + "/x");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().msgs.size(), 1u);
    EXPECT_EQ(got.error().chain().rfind("Request failed (attempt 2/2): ", 0), 0u) << got.error().chain();
    EXPECT_EQ(server.seen().size(), 2u);
  }
  {
    LoopbackServer server(Script{{.status = 200, .body = "half and half", .stall_after_head_ms = 3000}});
    auto c = client(300, 3, 50);
    auto got = get_with_retry(c, server.base() + "/x");
    ASSERT_FALSE(got.has_value());
    ASSERT_EQ(got.error().msgs.size(), 2u);
    EXPECT_EQ(got.error().outermost(), "reading response body");
    EXPECT_EQ(server.seen().size(), 1u);
  }
}

// A body shorter than its declared length breaks the transfer after the final head. So even a 503
// is reported as a body read failure, and it is not retried despite two retries allowed.
TEST_F(ApiClientTest, AShortBodyIsABodyReadFailureEvenWithAnErrorStatus) {
  for (int status : {200, 503}) {
    LoopbackServer server(Script{{.status = status, .body = "0123456789", .short_by = 20}});
    auto c = client(2000, 2, 10);
    auto got = get_with_retry(c, server.base() + "/x");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().outermost(), "reading response body");
    EXPECT_EQ(server.seen().size(), 1u);
  }
}

TEST_F(ApiClientTest, ATimeOutOfZeroStillEnds) {
  // 0 would mean "never" to libcurl; the client holds the request to 1 ms.
  LoopbackServer server(Script{{.status = 200, .stall_before_head_ms = 5000}});
  // With no retries, the one 1 ms attempt against a 5 s stall ends as "Request failed (attempt
  // 1/1)".
  auto c = client(0, 0, 0);
  auto got = get_with_retry(c, server.base() + "/x");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().chain().rfind("Request failed (attempt 1/1): ", 0), 0u);
}

// The proxy server answers "proxied" itself and the target answers "direct", so the body tells
// which one served the request. A value without a scheme counts as http, and an ftp value is
// refused, leaving the request direct. no_proxy is ignored.
TEST_F(ApiClientTest, TheProxyComesFromTheSchemesOwnVariablesLowerCaseFirst) {
  LoopbackServer target(Script{{.status = 200, .body = "direct"}});
  LoopbackServer proxy(Script{{.status = 200, .body = "proxied"}});
  const std::string p = proxy.base();
  using Vars = std::map<std::string, std::optional<std::string>>;
  struct Case {
    Vars vars;
    std::string want;
  };
  const Case cases[] = {
      {{{"http_proxy", p}}, "proxied"},
      {{{"HTTP_PROXY", p}}, "proxied"},
      {{{"http_proxy", "127.0.0.1:" + std::to_string(proxy.port())}}, "proxied"},
      // the lower-case value is final even when empty or bad
      {{{"http_proxy", ""}, {"HTTP_PROXY", p}}, "direct"},
      {{{"http_proxy", "http://[::1"}, {"HTTP_PROXY", p}}, "direct"},
      {{{"http_proxy", "ftp://127.0.0.1:1"}, {"HTTP_PROXY", p}}, "direct"},
      // another scheme's variables, and libcurl's own ones, count for nothing
      {{{"https_proxy", p}, {"HTTPS_PROXY", p}, {"ALL_PROXY", p}, {"all_proxy", p}}, "direct"},
      {{{"http_proxy", p}, {"no_proxy", "*"}, {"NO_PROXY", "127.0.0.1"}}, "proxied"},
  };
  for (const auto& k : cases) {
    ScopedEnv env(k.vars);
    auto c = client(2000, 0, 0);
    auto got = get_with_retry(c, target.base() + "/x");
    // Failure messages name the first variable in map order. Upper-case names sort before
    // lower-case ones, so the empty-value case reports HTTP_PROXY.
    const auto& [name, value] = *k.vars.begin();
    ASSERT_TRUE(got.has_value()) << name << "=" << value.value_or("-") << ": " << got.error().chain();
    EXPECT_EQ(*got, k.want) << name << "=" << value.value_or("-");
  }
  // The proxy is asked for the whole address.
  auto through = proxy.seen();
  ASSERT_FALSE(through.empty());
  EXPECT_EQ(through[0].request_line, "GET " + target.base() + "/x HTTP/1.1");
}

// A variable set after make changes nothing, because the proxies are read once while the client is
// built.
TEST_F(ApiClientTest, TheVariablesAreReadWhenTheClientIsBuilt) {
  LoopbackServer target(Script{{.status = 200, .body = "direct"}});
  LoopbackServer proxy(Script{{.status = 200, .body = "proxied"}});
  auto c = client(2000, 0, 0);
  ScopedEnv later({{"http_proxy", proxy.base()}});
  auto got = get_with_retry(c, target.base() + "/x");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, "direct");
}

// A missing library fails with its own name in the error. Two loads of the real one return the
// same pointer, so the library is loaded only once per process.
TEST(CurlLoaderTest, AMissingLibraryIsAClearError) {
  auto got = load_curl("libkivo-no-such-curl.so.4");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().chain().rfind("cannot load libkivo-no-such-curl.so.4: ", 0), 0u) << got.error().chain();
  // The real one loads, and once only.
  auto a = load_curl();
  auto b = load_curl();
  ASSERT_TRUE(a.has_value()) << a.error().chain();
  EXPECT_EQ(*a, *b);
}

}  // namespace
}  // namespace kivo_fetch

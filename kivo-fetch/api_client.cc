#include "api_client.h"

#include "curl_api.h"
#include "key_redact.h"
#include "tevo_core/env.h"
#include "tevo_core/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

namespace kivo_fetch {

using tevo_core::Error;
using tevo_core::Result;

namespace {

// The proxy variable of a scheme: the lower-case name first; its value is final,
// even when empty or bad, and the upper-case one counts only when it is unset.
std::optional<std::string> proxy_from_env(const char* lower, const char* upper) {
  if (auto v = tevo_core::env_text(lower)) return v;
  return tevo_core::env_text(upper);
}

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// The API key inside an address: the value of `serviceKey=`, which the request
// builders follow with "&numOfRows="; other addresses end it at the next "&".
std::string key_of(std::string_view url) {
  auto q = url.find('?');
  if (q == std::string_view::npos) return {};
  constexpr std::string_view name = "serviceKey=";
  auto at = url.find(name, q);
  if (at == std::string_view::npos) return {};
  auto begin = at + name.size();
  auto end = url.find("&numOfRows=", begin);
  if (end == std::string_view::npos) end = url.find('&', begin);
  if (end == std::string_view::npos) end = url.size();
  return std::string(url.substr(begin, end - begin));
}

// At most the first `limit` bytes of valid UTF-8 text, ending on a character boundary.
std::string_view excerpt(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

// One transfer's state, seen by libcurl's callbacks.
struct Transfer {
  const CurlApi* api = nullptr;
  CURL* handle = nullptr;
  std::string body;
  bool final_head = false;     // a head with a status of 200 or more has ended
  bool out_of_memory = false;  // the body outgrew the memory the process may have
};

// No exception may cross libcurl: a body that memory cannot hold stops the transfer
// (taking less than was given does), and the read counts as failed.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  try {
    t->body.append(data, size * count);
  } catch (const std::bad_alloc&) {
    t->out_of_memory = true;
    return 0;
  } catch (const std::length_error&) {
    t->out_of_memory = true;
    return 0;
  }
  return size * count;
}

// The error of a body that memory could not hold.
Error body_out_of_memory() { return tevo_core::out_of_memory_error().context("reading response body"); }

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  // The blank line ends a head; an interim (1xx) head is followed by another.
  if (line == "\r\n" || line == "\n") {
    long code = 0;
    t->api->easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 200) t->final_head = true;
  }
  return size * count;
}

}  // namespace

struct ApiClient::State {
  long timeout_ms = 1;
  std::uint32_t retry_count = 0;
  std::chrono::milliseconds retry_delay{0};
  const CurlApi* api = nullptr;
  CURL* handle = nullptr;
  std::string https_proxy_url;  // the accepted proxy address, or "" for none
  std::string http_proxy_url;

  ~State() {
    if (handle) api->easy_cleanup(handle);
  }

  // The proxy address libcurl accepts for `value`, or "" (no proxy).
  std::string accepted_proxy(const std::optional<std::string>& value) const {
    if (!value || value->empty()) return {};
    CURLU* u = api->url();
    if (!u) return {};
    // A proxy named without a scheme is an http one, as libcurl reads it.
    const std::string candidate = value->find("://") == std::string::npos ? "http://" + *value : *value;
    std::string out;
    if (api->url_set(u, CURLUPART_URL, candidate.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
      char* scheme = nullptr;
      char* host = nullptr;
      char* full = nullptr;
      if (api->url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
          api->url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host[0] != '\0' &&
          api->url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK) {
        std::string_view s(scheme);
        for (std::string_view known : {"http", "https", "socks4", "socks4a", "socks5", "socks5h"})
          if (s == known) out = full;
      }
      api->free(scheme);
      api->free(host);
      api->free(full);
    }
    api->url_cleanup(u);
    return out;
  }

  // One GET of `address` through `proxy` into `t`, on the handle reset for it (its
  // connections kept): libcurl's code, and its error text ("" on success).
  std::pair<CURLcode, std::string> perform(const std::string& address, const std::string& proxy, Transfer& t) const {
    t.api = api;
    t.handle = handle;
    char errbuf[CURL_ERROR_SIZE] = {};
    CURL* h = handle;
    api->easy_reset(h);
    api->easy_setopt(h, CURLOPT_URL, address.c_str());
    api->easy_setopt(h, CURLOPT_HTTPGET, 1L);
    api->easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    api->easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
    api->easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
    api->easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // A transfer that ends while its name is still being looked up (the time-out, with a
    // name server that never answers) leaves the resolver thread behind instead of
    // waiting for it: without this, libcurl waits out the system resolver's own
    // time-outs and tries, tens of seconds past the request's time-out.
    api->easy_setopt(h, CURLOPT_QUICK_EXIT, 1L);
    // Always set: an empty proxy switches libcurl's own look-up of the variables off.
    api->easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
    api->easy_setopt(h, CURLOPT_NOPROXY, "");
    api->easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    api->easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    api->easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    api->easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    api->easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    api->easy_setopt(h, CURLOPT_WRITEDATA, &t);
    api->easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    api->easy_setopt(h, CURLOPT_HEADERDATA, &t);
    CURLcode rc = api->easy_perform(h);
    // The error buffer belongs to this call only.
    std::string why = rc == CURLE_OK ? std::string()
                      : errbuf[0]    ? std::string(errbuf)
                                     : std::string(api->easy_strerror(rc));
    api->easy_setopt(h, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
    return {rc, std::move(why)};
  }
};

ApiClient::ApiClient(std::unique_ptr<State> state) : state_(std::move(state)) {}
ApiClient::ApiClient(ApiClient&&) noexcept = default;
ApiClient& ApiClient::operator=(ApiClient&&) noexcept = default;
ApiClient::~ApiClient() = default;

Result<ApiClient> ApiClient::make(std::uint64_t timeout_ms, std::uint32_t retry_count, std::uint64_t retry_delay_ms) {
  auto s = std::make_unique<State>();
  // libcurl reads 0 as "never": the shortest time-out it can hold is 1 ms.
  s->timeout_ms = static_cast<long>(std::clamp<std::uint64_t>(timeout_ms, 1, static_cast<std::uint64_t>(LONG_MAX)));
  s->retry_count = retry_count;
  s->retry_delay = std::chrono::milliseconds(static_cast<std::int64_t>(
      std::min<std::uint64_t>(retry_delay_ms, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))));
  auto loaded = load_curl();
  if (!loaded) return std::unexpected(std::move(loaded.error()).context("building HTTP client"));
  s->api = *loaded;
  s->handle = s->api->easy_init();
  if (!s->handle) return std::unexpected(Error("curl_easy_init failed").context("building HTTP client"));
  s->https_proxy_url = s->accepted_proxy(proxy_from_env("https_proxy", "HTTPS_PROXY"));
  s->http_proxy_url = s->accepted_proxy(proxy_from_env("http_proxy", "HTTP_PROXY"));
  return ApiClient(std::move(s));
}

Result<std::string> get_with_retry(ApiClient& client, std::string_view url) {
  ApiClient::State& s = *client.state_;
  const std::string key = key_of(url);
  const std::string address(url);
  const std::string& proxy = starts_with_nocase(url, "https://")  ? s.https_proxy_url
                             : starts_with_nocase(url, "http://") ? s.http_proxy_url
                                                                  : std::string();
  const std::uint64_t attempts = std::uint64_t{s.retry_count} + 1;

  std::optional<Error> last;
  for (std::uint64_t attempt = 1; attempt <= attempts; ++attempt) {
    if (attempt > 1) std::this_thread::sleep_for(s.retry_delay);

    Transfer t;
    auto [rc, why] = s.perform(address, proxy, t);
    why = redact_key(why, key);

    if (t.out_of_memory) return std::unexpected(body_out_of_memory());
    if (rc != CURLE_OK) {
      // After the final head the answer has arrived and broke off: no new attempt.
      if (t.final_head) return std::unexpected(Error(why).context("reading response body"));
      last = Error(fmt::format("Request failed (attempt {}/{}): {}", attempt, attempts, why));
      continue;
    }
    long status = 0;
    s.api->easy_getinfo(s.handle, CURLINFO_RESPONSE_CODE, &status);
    // Turning the bytes into text still belongs to reading the body, running out of memory included.
    try {
      std::string text = tevo_core::valid_utf8(t.body) ? std::move(t.body) : tevo_core::lossy_utf8(t.body);
      if (status >= 200 && status <= 299) return text;
      text = redact_key(text, key);
      last = Error(fmt::format("HTTP {} from API (attempt {}/{}): {}", status, attempt, attempts, excerpt(text, 200)));
    } catch (const std::bad_alloc&) {
      return std::unexpected(body_out_of_memory());
    } catch (const std::length_error&) {
      return std::unexpected(body_out_of_memory());
    }
  }
  if (!last) return tevo_core::fail("request failed with no attempts");
  return std::unexpected(std::move(*last));
}

namespace {

// The service address of both kinds of request.
constexpr std::string_view kServiceAddress =
    "https://apis.data.go.kr/1160100/service/GetStockSecuritiesInfoService/getStockPriceInfo";

}  // namespace

std::string price_url(std::string_view key, std::string_view ticker) {
  return fmt::format("{}?serviceKey={}&numOfRows=1&resultType=json&likeSrtnCd={}", kServiceAddress, key, ticker);
}

std::string ohlcv_url(std::string_view key, std::string_view ticker, std::string_view begin, std::string_view end) {
  return fmt::format("{}?serviceKey={}&numOfRows=100&resultType=json&likeSrtnCd={}&beginBasDt={}&endBasDt={}",
                     kServiceAddress, key, ticker, begin, end);
}

}  // namespace kivo_fetch

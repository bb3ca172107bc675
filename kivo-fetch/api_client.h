// The HTTP side of the fetcher: one client per run, a GET with fixed retries,
// and the two request addresses of the stock price service.
//
// libcurl is loaded with dlopen when the client is built; the driver builds the
// client only when its first request is due, so a run answered from its cache
// never pays for loading it and its libraries.
#pragma once

#include "tevo_core/error.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kivo_fetch {

// The client of one run. Move-only; used by one caller at a time.
class ApiClient {
 public:
  // A client whose every request must end within `timeout_ms` (0 counts as 1 ms),
  // that makes `retry_count` further attempts after a failed one, pausing
  // `retry_delay_ms` before each. The proxies come from the environment now:
  // for https addresses `https_proxy`, only when that is unset (or not UTF-8)
  // `HTTPS_PROXY`; for http addresses `http_proxy`, then `HTTP_PROXY`. The chosen
  // value is final: empty or not a valid proxy address means no proxy.
  // Loads libcurl (once per process). Errors: "building HTTP client" over the
  // loader's "cannot load libcurl.so.4: {}", "libcurl.so.4 lacks {}" or
  // "initialising libcurl: {}", or over "curl_easy_init failed".
  static tevo_core::Result<ApiClient> make(std::uint64_t timeout_ms, std::uint32_t retry_count,
                                           std::uint64_t retry_delay_ms);

  ApiClient(ApiClient&&) noexcept;
  ApiClient& operator=(ApiClient&&) noexcept;
  ~ApiClient();

  struct State;  // the libcurl handle and the settings

 private:
  explicit ApiClient(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
  friend tevo_core::Result<std::string> get_with_retry(ApiClient& client, std::string_view url);
};

// GET `url` (no body, no header of the program's own) with up to retry_count + 1
// attempts and the fixed pause before each attempt but the first. Returns the body
// of the first 2xx answer, as UTF-8 text with invalid sequences replaced by U+FFFD.
// Errors (only the last attempt's reaches the caller):
//   "Request failed (attempt {}/{}): {}"   no answer head (connection, TLS, time-out,
//                                          an address libcurl refuses); retried
//   "HTTP {} from API (attempt {}/{}): {}" any status outside 200..299, with at most
//                                          the first 200 bytes of the body, cut at a
//                                          character boundary; retried
//   "reading response body" over the cause  the transfer broke after the final head
//                                          (also the time-out), or the body outgrew
//                                          memory ("Cannot allocate memory"); never retried
// Every request, from the name look-up until its body has been read, ends within
// the time-out. The API key (the value of `serviceKey=` in `url`) shows as "***" in
// every text, in each of the forms redact_key knows.
// Synchronous: it returns when the answer is read, pausing the calling thread
// between attempts. libcurl is told to leave signals alone, so the program
// ignores SIGPIPE itself (as every main of the suite does).
tevo_core::Result<std::string> get_with_retry(ApiClient& client, std::string_view url);

// Both kinds of request go to one service address, which nothing configures:
// "https://apis.data.go.kr/1160100/service/GetStockSecuritiesInfoService/getStockPriceInfo"
// on the data portal's API gateway, the one host the fetcher talks to.

// The price request: the service address and
// "?serviceKey={}&numOfRows=1&resultType=json&likeSrtnCd={}", values as given, unencoded.
std::string price_url(std::string_view key, std::string_view ticker);

// The candle request: the service address and "?serviceKey={}&numOfRows=100&resultType=json
// &likeSrtnCd={}&beginBasDt={}&endBasDt={}", values as given, unencoded.
std::string ohlcv_url(std::string_view key, std::string_view ticker, std::string_view begin, std::string_view end);

}  // namespace kivo_fetch

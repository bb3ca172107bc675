// One GET through the fetcher's HTTP client, for the harness tests:
//   kivo-fetch-http-probe TIMEOUT_MS RETRY_COUNT RETRY_DELAY_MS URL
// prints the body and exits 0, or prints "Error: " and the chain and exits 10.
#include "api_client.h"
#include "tevo_core/warn.h"

#include <csignal>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  if (argc != 5) {
    std::fputs("usage: kivo-fetch-http-probe TIMEOUT_MS RETRY_COUNT RETRY_DELAY_MS URL\n", stderr);
    return 2;
  }
  auto client = kivo_fetch::ApiClient::make(std::stoull(argv[1]), static_cast<std::uint32_t>(std::stoul(argv[2])),
                                            std::stoull(argv[3]));
  auto body = client ? kivo_fetch::get_with_retry(*client, argv[4])
                     : tevo_core::Result<std::string>(std::unexpected(client.error()));
  if (!body) {
    tevo_core::warn_line("Error: " + body.error().chain());
    return 10;
  }
  std::fwrite(body->data(), 1, body->size(), stdout);
  return 0;
}

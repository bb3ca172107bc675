// kivo-fetch: current prices and daily candles from the stock price service, through a daily cache.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>

#include "cli.h"
#include "run.h"
#include "tevo_core/cli.h"

int main(int argc, char** argv) {
  const auto start = std::chrono::steady_clock::now();
  std::signal(SIGPIPE, SIG_IGN);
  auto cli = kivo_fetch::parse_cli({argv + (argc > 0 ? 1 : 0), argv + argc});
  if (!cli) return cli.error();
  auto r = kivo_fetch::run(*cli, start, tevo_core::argv_words(argc, argv));
  if (r) return *r;
  std::fflush(stdout);
  const std::string line = "Error: " + r.error().chain() + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  return 10;
}

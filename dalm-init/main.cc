// dalm-init: work orders, activity reports and rendered templates.
#include <csignal>
#include <cstdio>

#include "cli.h"
#include "create.h"
#include "tevo_core/cli.h"

int main(int argc, char** argv) {
  const auto start = std::chrono::steady_clock::now();
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto cli = dalm_init::parse_cli(std::move(words));
  if (!cli) return cli.error();
  auto result = dalm_init::run(*cli, start, tevo_core::argv_words(argc, argv));
  if (result) return 0;
  const std::string& message = result.error().outermost();
  if (!cli->common.json && message.find(": ") == std::string::npos) {
    std::fflush(stdout);
    std::fprintf(stderr, "error: %s\n", message.c_str());
  }
  return 1;
}

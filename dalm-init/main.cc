// dalm-init: work orders, activity reports and rendered templates.
#include <csignal>

#include "cli.h"
#include "create.h"
#include "tevo_core/cli.h"
#include "tevo_core/finish.h"

int main(int argc, char** argv) {
  const auto start = std::chrono::steady_clock::now();
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto cli = dalm_init::parse_cli(std::move(words));
  if (!cli) return cli.error();
  return tevo_core::finish_run(dalm_init::run(*cli, start, tevo_core::argv_words(argc, argv)), cli->common.json);
}

// dalm-save: saves one agent-written document from a structured request.
#include <chrono>
#include <csignal>

#include "cli.h"
#include "run.h"
#include "tevo_core/cli.h"
#include "tevo_core/finish.h"

int main(int argc, char** argv) {
  const auto start = std::chrono::steady_clock::now();
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto cli = dalm_save::parse_cli(std::move(words));
  if (!cli) return cli.error();
  return tevo_core::finish_run(dalm_save::run(*cli, start, tevo_core::argv_words(argc, argv)), cli->common.json);
}

// tevo-gate: would a save or a close pass its gate? Nothing but the run's record is written.
#include <csignal>

#include "cli.h"
#include "run.h"
#include "tevo_core/cli.h"
#include "tevo_core/finish.h"

int main(int argc, char** argv) {
  const auto start = std::chrono::steady_clock::now();
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto cli = tevo_gate::parse_cli(std::move(words));
  if (!cli) return cli.error();
  return tevo_core::finish_run(tevo_gate::run(*cli, start, tevo_core::argv_words(argc, argv)), cli->common.json);
}

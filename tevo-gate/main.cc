// tevo-gate: would a save or a close pass its gate? Nothing but the run's record is written.
#include "cli.h"
#include "run.h"
#include "tevo_core/finish.h"
#include "tevo_core/run_start.h"

int main(int argc, char** argv) {
  const auto start = tevo_core::begin_run(argc, argv);
  auto cli = tevo_gate::parse_cli(start.words);
  if (!cli) return cli.error();
  return tevo_core::exit_after_error_line(tevo_gate::run(*cli, start), cli->common.json);
}

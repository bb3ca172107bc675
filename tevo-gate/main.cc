// tevo-gate: would a save or a close pass its gate? Nothing but the run's record is written.
#include "cli.h"
#include "run.h"
#include "tevo_core/finish.h"
#include "tevo_core/main_entry.h"

constinit const tevo_core::OutOfMemoryEnding tevo_core::kOutOfMemoryEnding = tevo_core::kOutOfMemoryExitError;

int main(int argc, char** argv) {
  return tevo_core::run_program(argc, argv, [](const tevo_core::RunStart& start) {
    auto cli = tevo_gate::parse_cli(start.words);
    if (!cli) return cli.error();
    return tevo_core::exit_after_error_line(tevo_gate::run(*cli, start), cli->common.json);
  });
}

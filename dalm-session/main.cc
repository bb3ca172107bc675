// dalm-session: hands out a session code and an agent id for today.
#include "cli.h"
#include "run.h"
#include "tevo_core/finish.h"
#include "tevo_core/main_entry.h"

constinit const tevo_core::OutOfMemoryEnding tevo_core::kOutOfMemoryEnding = tevo_core::kOutOfMemoryExitFailedOutcome;

int main(int argc, char** argv) {
  return tevo_core::run_program(argc, argv, [](const tevo_core::RunStart& start) {
    auto cli = dalm_session::parse_cli(start.words);
    if (!cli) return cli.error();
    return tevo_core::exit_with_run_code(dalm_session::run(*cli, start));  // the printer's code
  });
}

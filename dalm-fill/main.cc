// dalm-fill: fills {{AGENT:}} slot markers in documents.
#include "cli.h"
#include "run.h"
#include "tevo_core/finish.h"
#include "tevo_core/main_entry.h"

constinit const tevo_core::OutOfMemoryEnding tevo_core::kOutOfMemoryEnding = tevo_core::kOutOfMemoryExitFailedOutcome;

int main(int argc, char** argv) {
  return tevo_core::run_program(argc, argv, [](const tevo_core::RunStart& start) {
    auto cli = dalm_fill::parse_cli(start.words);
    // A command line that does not parse ends the run with the code the parser gave. Otherwise any
    // error that run returns is printed as dalm-fill's failed outcome with the common options.
    if (!cli) return cli.error();
    return tevo_core::exit_with_failed_outcome(dalm_fill::run(*cli, start), dalm_fill::kTool, cli->common);
  });
}

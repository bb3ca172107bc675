// dalm-init: work orders, activity reports and rendered templates.
#include "cli.h"
#include "run.h"
#include "tevo_core/finish.h"
#include "tevo_core/main_entry.h"

// Running out of memory ends in an error exit: the low-memory render test expects exit 1 and a
// failed outcome.
constinit const tevo_core::OutOfMemoryEnding tevo_core::kOutOfMemoryEnding = tevo_core::kOutOfMemoryExitError;

int main(int argc, char** argv) {
  return tevo_core::run_program(argc, argv, [](const tevo_core::RunStart& start) {
    auto cli = dalm_init::parse_cli(start.words);
    // A command line that fails to parse ends here, before any configuration is loaded.
    if (!cli) return cli.error();
    return tevo_core::exit_after_error_line(dalm_init::run(*cli, start), cli->common.json);
  });
}

// tevo-lint: empty-slot lint of a document and the check of the database's tables.
#include "cli.h"
#include "run.h"
#include "tevo_core/finish.h"
#include "tevo_core/main_entry.h"

constinit const tevo_core::OutOfMemoryEnding tevo_core::kOutOfMemoryEnding = tevo_core::kOutOfMemoryExitFailedOutcome;

int main(int argc, char** argv) {
  return tevo_core::run_program(argc, argv, [](const tevo_core::RunStart& start) {
    auto cli = tevo_lint::parse_cli(start.words);
    if (!cli) return cli.error();
    return tevo_core::exit_with_run_code(tevo_lint::run(*cli));  // every path has printed its outcome
  });
}

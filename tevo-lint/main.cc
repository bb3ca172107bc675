// tevo-lint: empty-slot lint of a document and the check of the database's tables.
#include "cli.h"
#include "run.h"
#include "tevo_core/finish.h"
#include "tevo_core/run_start.h"

int main(int argc, char** argv) {
  const auto start = tevo_core::begin_run(argc, argv);
  auto cli = tevo_lint::parse_cli(start.words);
  if (!cli) return cli.error();
  return tevo_core::exit_with_run_code(tevo_lint::run(*cli));  // every path has printed its outcome
}

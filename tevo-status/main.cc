// tevo-status: summary, health, artifact, session and quality queries of the workspace.
#include "cli.h"
#include "run.h"
#include "tevo_core/finish.h"
#include "tevo_core/run_start.h"

int main(int argc, char** argv) {
  const auto start = tevo_core::begin_run(argc, argv);
  auto cli = tevo_status::parse_cli(start.words);
  if (!cli) return cli.error();
  return tevo_core::exit_with_run_code(tevo_status::run(*cli));  // every path has printed its outcome
}

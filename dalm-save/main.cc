// dalm-save: saves one agent-written document from a structured request.
#include "cli.h"
#include "run.h"
#include "tevo_core/finish.h"
#include "tevo_core/run_start.h"

int main(int argc, char** argv) {
  const auto start = tevo_core::begin_run(argc, argv);
  auto cli = dalm_save::parse_cli(start.words);
  if (!cli) return cli.error();
  return tevo_core::exit_after_error_line(dalm_save::run(*cli, start), cli->common.json);
}

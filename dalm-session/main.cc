// dalm-session: hands out a session code and an agent id for today.
#include "cli.h"
#include "run.h"
#include "tevo_core/finish.h"
#include "tevo_core/run_start.h"

int main(int argc, char** argv) {
  const auto start = tevo_core::begin_run(argc, argv);
  auto cli = dalm_session::parse_cli(start.words);
  if (!cli) return cli.error();
  return tevo_core::exit_with_run_code(dalm_session::run(*cli, start));  // the printer's code
}

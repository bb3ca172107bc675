// dalm-fill: fills {{AGENT:}} slot markers in documents.
#include "cli.h"
#include "run.h"
#include "tevo_core/finish.h"
#include "tevo_core/run_start.h"

int main(int argc, char** argv) {
  const auto start = tevo_core::begin_run(argc, argv);
  auto cli = dalm_fill::parse_cli(start.words);
  if (!cli) return cli.error();
  return tevo_core::exit_with_failed_outcome(dalm_fill::run(*cli, start), dalm_fill::kTool, cli->common);
}

// kivo-journal: a numbered stock analysis journal document from a template.
#include "cli.h"
#include "run.h"
#include "tevo_core/finish.h"
#include "tevo_core/run_start.h"

int main(int argc, char** argv) {
  const auto start = tevo_core::begin_run(argc, argv);
  auto cli = kivo_journal::parse_cli(start.words);
  if (!cli) return cli.error();
  return tevo_core::exit_after_error_line(kivo_journal::run(*cli, start), cli->common.json);
}

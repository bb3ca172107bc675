// dalm-fill: fills {{AGENT:}} slot markers in documents.
#include "fill.h"
#include "tevo_core/finish.h"
#include "tevo_core/run.h"

int main(int argc, char** argv) {
  const auto start = tevo_core::begin_run(argc, argv);
  dalm_fill::Cli cli;
  if (auto code = dalm_fill::parse_cli(start.words, cli)) return *code;
  return tevo_core::exit_with_failed_outcome(dalm_fill::run(cli, start), "dalm-fill", cli.common);
}

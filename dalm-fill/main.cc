// dalm-fill: fills {{AGENT:}} slot markers in documents.
#include <chrono>
#include <csignal>

#include "fill.h"
#include "tevo_core/cli.h"
#include "tevo_core/outcome.h"

int main(int argc, char** argv) {
  const auto start = std::chrono::steady_clock::now();
  std::signal(SIGPIPE, SIG_IGN);
  dalm_fill::Cli cli;
  if (auto code = dalm_fill::parse_cli({argv + (argc > 0 ? 1 : 0), argv + argc}, cli)) return *code;
  auto r = dalm_fill::run(cli, start, tevo_core::argv_words(argc, argv));
  if (r) return 0;
  auto failed = tevo_core::CommandOutcome::make("dalm-fill", tevo_core::OutcomeStatus::Failed,
                                                r.error().outermost());
  return tevo_core::emit_outcome(failed, cli.common);
}

// tevo-status: summary, health, artifact, session and quality queries of the workspace.
#include <csignal>

#include "cli.h"
#include "run.h"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  auto cli = tevo_status::parse_cli({argv + (argc > 0 ? 1 : 0), argv + argc});
  if (!cli) return cli.error();
  return tevo_status::run(*cli);
}

// tevo-lint: empty-slot lint of a document and the check of the database's tables.
#include <csignal>

#include "cli.h"
#include "run.h"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  auto cli = tevo_lint::parse_cli({argv + (argc > 0 ? 1 : 0), argv + argc});
  if (!cli) return cli.error();
  return tevo_lint::run(*cli);
}

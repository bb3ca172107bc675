// tevo-lint: loads the configuration, runs one check, returns the exit code.
#pragma once

#include "cli.h"

namespace tevo_lint {

// The whole run: prints one outcome and returns the exit code (0; 2 for a
// document with empty slots; 3 for an unreadable document; 10 for any other
// failed outcome). Writes nothing; only opening the database may create it.
int run(const Cli& cli);

}  // namespace tevo_lint

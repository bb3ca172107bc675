// dalm-init's run: the configuration, the run's one operational date, then the
// numbered document (wo, ar, --template) or the one-shot render.
#pragma once

#include "cli.h"
#include "tevo_core/error.h"
#include "tevo_core/run_start.h"

namespace dalm_init {

// The work of one command line. Prints every outcome itself, the failed ones too, and
// records the run; an error carries the message for main's error line.
// Errors of its own: the "config error: {}" outcome (the error is the cause's
// outermost message); the create and render errors pass unchanged.
tevo_core::Result<void> run(const Cli& cli, const tevo_core::RunStart& start);

}  // namespace dalm_init

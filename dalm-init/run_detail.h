// dalm-init's run at a given instant, behind run. For run.cc and the tests that run
// across midnight.
#pragma once

#include "cli.h"
#include "tevo_core/clock.h"
#include "tevo_core/error.h"
#include "tevo_core/run_start.h"

namespace dalm_init {

// run at the instant `now`: the run's one operational date comes from it.
tevo_core::Result<void> run_at(const Cli& cli, const tevo_core::RunStart& start, tevo_core::SysNanos now);

}  // namespace dalm_init

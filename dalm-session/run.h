// One dalm-session run: the configuration, the host's location, today's counter of the
// environment, then the plan, the planned session (dry run) or the session itself.
#pragma once

#include "cli.h"
#include "tevo_core/run_start.h"

#include <cstdint>

namespace dalm_session {

// Does the whole run: prints the outcome, records the run and returns the exit code
// (the printer's); no error leaves it. Its failed outcomes: "config error: {}",
// "DB error: {}" and "DB write error: {}" (the cause's outermost message).
std::uint8_t run(const Cli& cli, const tevo_core::RunStart& start);

}  // namespace dalm_session

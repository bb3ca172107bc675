// One dalm-close run: configuration, database, the close evaluation, then the
// plan, the denial, the noop, the dry run or the close itself.
#pragma once

#include <string>
#include <vector>

#include "cli.h"
#include "tevo_core/clock.h"
#include "tevo_core/error.h"

namespace dalm_close {

// Succeeds after a plan, a noop, a dry run or a completed close; every failure is an
// error (some after a printed, recorded outcome). `args` are the words to record.
// Errors of its own: "config error: {}" and "database error: {}" outcomes (the error
// is the cause's outermost message), "close denied for {}: {}",
// "artifact receipt missing for {}", "receipt write failed: {}",
// "database artifact upsert failed: {}"; the terminal kind and evaluation errors
// pass unchanged.
tevo_core::Result<void> run(const Cli& cli, tevo_core::SteadyTime start, std::vector<std::string> args);

}  // namespace dalm_close

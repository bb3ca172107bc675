// kivo-snapshot's run: one numbered stock snapshot document from the template of its mode.
#pragma once

#include <string>
#include <vector>

#include "cli.h"
#include "tevo_core/clock.h"
#include "tevo_core/error.h"

namespace kivo_snapshot {

// The work of one command line; prints every outcome itself. Every error message
// starts with its failure code and ": ", so main prints no "error:" line after it.
tevo_core::Result<void> run(const Cli& cli, tevo_core::SteadyTime start, const std::vector<std::string>& words);

}  // namespace kivo_snapshot

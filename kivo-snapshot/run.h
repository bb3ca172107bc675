// kivo-snapshot's run: one numbered stock snapshot document from the template of its mode.
#pragma once

#include "cli.h"
#include "tevo_core/error.h"
#include "tevo_core/run_start.h"

#include <string>
#include <vector>

namespace kivo_snapshot {

// The work of one command line; prints every outcome itself. Every error message
// starts with its failure code and ": ", so main prints no "error:" line after it.
tevo_core::Result<void> run(const Cli& cli, const tevo_core::RunStart& start);

}  // namespace kivo_snapshot

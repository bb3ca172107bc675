// kivo-journal's run: one numbered stock journal document from the template of its type.
#pragma once

#include "cli.h"
#include "tevo_core/error.h"
#include "tevo_core/run_start.h"

#include <string>
#include <vector>

namespace kivo_journal {

// The work of one command line; prints every outcome itself. A failure's error holds
// the message for main's "error:" line. The run is recorded with `start`'s instant and words.
tevo_core::Result<void> run(const Cli& cli, const tevo_core::RunStart& start);

}  // namespace kivo_journal

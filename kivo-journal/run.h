// kivo-journal's run: one numbered stock journal document from the template of its type.
#pragma once

#include <string>
#include <vector>

#include "cli.h"
#include "tevo_core/clock.h"
#include "tevo_core/error.h"

namespace kivo_journal {

// The work of one command line; prints every outcome itself. A failure's error holds
// the message for main's "error:" line. `words` are the process's words after the
// program path, as display text.
tevo_core::Result<void> run(const Cli& cli, tevo_core::SteadyTime start, const std::vector<std::string>& words);

}  // namespace kivo_journal

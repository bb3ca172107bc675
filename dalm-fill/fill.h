// dalm-fill's fill: the slot values placed into the document's empty slots (or its
// envelopes with --replace), written in one replace, each fill and the run recorded.
#pragma once

#include "cli.h"
#include "tevo_core/config.h"
#include "tevo_core/error.h"
#include "tevo_core/run_start.h"

#include <string>

namespace dalm_fill {

// Fills `text` (the document's content, read under the run's lock) with the command
// line's slot values, writes it back unless nothing was filled or it is a dry run,
// prints the outcome and records the run; a slot that is not filled is skipped with
// a warning. Errors (none printed; main prints the failed outcome): "no slots
// specified. Use --slot NAME VALUE, --from-stdin, or --from-file",
// "--from-stdin/--from-file requires a --slot NAME to identify which slot to fill",
// "--from-stdin/--from-file can only be used with a single --slot NAME", standard
// input's read errors and the invalid UTF-8 text, "cannot read from-file '{}': {}",
// "failed to fill slot '{}': {}", "atomic write failed: {}".
tevo_core::Result<void> fill_document(const Cli& cli, const tevo_core::TevoConfig& config, std::string text,
                                      const tevo_core::RunStart& start);

}  // namespace dalm_fill

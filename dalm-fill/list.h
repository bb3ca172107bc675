// dalm-fill --list-empty: the empty slots of a document, nothing written but the record.
#pragma once

#include "cli.h"
#include "tevo_core/config.h"
#include "tevo_core/error.h"
#include "tevo_core/run_start.h"

#include <string>

namespace dalm_fill {

// Prints the "{n} empty slot(s)" outcome of `text` (the document's content) under the
// tool name "dalm-fill list-empty", warns about bare markers without an envelope
// ("warning: {n} slot(s) without envelope wrapper (legacy): {names}") and records the
// run. Error (nothing printed): "cannot read '{}': Cannot allocate memory" when the
// memory at hand does not hold the document's slots.
tevo_core::Result<void> list_empty_slots(const Cli& cli, const tevo_core::TevoConfig& config, const std::string& text,
                                         const tevo_core::RunStart& start);

}  // namespace dalm_fill

// One tevo-gate run: the save or close evaluation, reported as one outcome and
// recorded; documents, receipts and the registry are never touched.
#pragma once

#include "cli.h"
#include "tevo_core/error.h"
#include "tevo_core/run_start.h"

namespace tevo_gate {

// Succeeds after every gate decision and every plan. Errors: the "config error: {}",
// "invalid request: {}", "raw_markdown mode is not implemented in this tevo-gate
// slice", "{} is a name reserved beside {}" (a save's output path that is the pending
// copy or the spare of another document; not for a plan; not recorded) and "database
// error: {}" outcomes (the error is the cause's text), and the
// request reading, terminal kind and evaluation errors unchanged, without an outcome.
tevo_core::Result<void> run(const Cli& cli, const tevo_core::RunStart& start);

}  // namespace tevo_gate

// dalm-init render: one template rendered with variables and slot contents to a
// path the caller names, without numbering or registration.
#pragma once

#include "cli.h"
#include "tevo_core/config.h"
#include "tevo_core/error.h"
#include "tevo_core/run_start.h"

#include <string>

namespace dalm_init {

// Renders, fills and writes one document; `today` is the run's operational date
// ("2025-03-07"). Every success has printed one outcome, every error a failed one
// first. A written document, a dry run and the noop of an output that already holds
// the text are recorded after their outcome: the JSONL line (a failure warns), then the
// execution row on its own connection (silent when the database does not open, a
// warning when the row fails). An output that is the pending copy or the spare of
// another document is the failed outcome "{} is a name reserved beside {}" (with or
// without --force, dry runs too; not recorded), before anything at it is read. With
// --force the write waits for the lock of the output's folder (as every writer of
// documents does), and a lock held past the wait is the failed outcome "timed out
// waiting for the lock on {}" (not recorded).
tevo_core::Result<void> run_render(const tevo_core::TevoConfig& config, const CommonArgs& common,
                                   const std::string& config_source, const Render& args,
                                   const tevo_core::RunStart& start, const std::string& today);

}  // namespace dalm_init

// dalm-init render: one template rendered with variables and slot contents to a
// path the caller names, without numbering or registration.
#pragma once

#include "cli.h"
#include "tevo_core/clock.h"
#include "tevo_core/config.h"
#include "tevo_core/error.h"
#include "tevo_core/run.h"

#include <optional>
#include <string>
#include <vector>

namespace dalm_init {

// Renders, fills and writes one document; `today` is the run's operational date
// ("2025-03-07"). Every success has printed one outcome; every error a failed one
// first, except the pair errors, which print nothing.
tevo_core::Result<void> run_render(const tevo_core::TevoConfig& config, const CommonArgs& common,
                                   const std::string& config_source, const RenderArgs& args,
                                   const tevo_core::RunStart& start, const std::string& today);

// Records a render: the JSONL line (a failure warns), then the execution row on its
// own connection (silent when the database does not open, a warning when the row fails).
void log_render_execution(const tevo_core::TevoConfig& config, const std::string& command,
                          const std::optional<Path>& output, bool dry_run, const tevo_core::RunStart& start);

}  // namespace dalm_init

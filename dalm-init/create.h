// dalm-init wo, ar and --template: a numbered document from a named template, written
// into the output directory and registered.
#pragma once

#include "cli.h"
#include "tevo_core/clock.h"
#include "tevo_core/config.h"
#include "tevo_core/error.h"
#include "tevo_core/run_start.h"

#include <string>

namespace dalm_init {

// The plan, the dry run or the created document of a wo, an ar or a --template command
// line; `day` is the run's operational date (the document's date and the counter's
// day). Every success has printed one outcome; every error a failed one first. The
// failed outcomes: "Provide a subcommand (wo, ar) or --template" (error
// "MISSING_SUBCOMMAND"), "--title is required with --template" (error "MISSING_TITLE"),
// the template's not-found text, "template error: {}" (also "Cannot allocate memory"
// when the document does not fit in memory), "DB error: {}", "DB write error: {}" and
// "atomic write failed: {}" (the error is the cause's outermost message).
tevo_core::Result<void> run_create(const Cli& cli, const tevo_core::TevoConfig& config,
                                   const std::string& config_source, const tevo_core::RunStart& start,
                                   const date::year_month_day& day);

}  // namespace dalm_init

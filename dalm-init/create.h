// dalm-init's run: numbered work orders, activity reports and documents from a named
// template, written into the output directory and registered; render is handed on.
#pragma once

#include "cli.h"
#include "tevo_core/clock.h"
#include "tevo_core/document.h"
#include "tevo_core/error.h"
#include "tevo_core/run.h"
#include "tevo_core/templates.h"

#include <string>
#include <vector>

namespace dalm_init {

// The work of one command line. Prints every outcome itself, the failed ones too, and
// records the run; an error carries the message for main's error line.
tevo_core::Result<void> run(const Cli& cli, const tevo_core::RunStart& start);

// The same at the instant `now`: the run's one operational date comes from it.
tevo_core::Result<void> run_at(const Cli& cli, const tevo_core::RunStart& start, tevo_core::SysNanos now);

// The document type of a --template path: its file stem, or "doc" when it has none
// or the stem is not UTF-8. Holds no "/", so it cannot lead out of the output folder.
std::string template_type(const Path& template_path);

using tevo_core::with_extension;

// The file name of a created document: "{TYPE}-{n:03}_{slug}.md", or "{TYPE}-DRY_{slug}.md".
std::string document_file_name(const std::string& type_upper, std::uint32_t n, const std::string& slug, bool dry_run);

}  // namespace dalm_init

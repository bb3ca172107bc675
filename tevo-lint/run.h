// tevo-lint: loads the configuration, runs one check, returns the exit code.
#pragma once

#include "cli.h"
#include "tevo_core/config.h"

namespace tevo_lint {

using tevo_core::TevoConfig;

// Exit codes of the checks.
inline constexpr int kEmptySlots = 2;  // the document still has empty slots
inline constexpr int kUnreadable = 3;  // the document cannot be read as text

// The whole run: prints one outcome and returns the exit code (0; 2 for a
// document with empty slots; 3 for an unreadable document; 10 for any other
// failed outcome). Writes nothing; only opening the database may create it.
int run(const Cli& cli);

// The two checks.
int lint_artifact(const Artifact& a, const CommonArgs& common);
int lint_db(const TevoConfig& cfg, const CommonArgs& common);

}  // namespace tevo_lint

// tevo-status: loads the configuration, runs one subcommand, returns the exit code.
#pragma once

#include "cli.h"
#include "tevo_core/config.h"
#include "tevo_core/finish.h"
#include "tevo_core/outcome.h"
#include "tevo_db/db.h"

#include <optional>
#include <string>

namespace tevo_status {

using tevo_core::CommandOutcome;
using tevo_core::OutcomeStatus;
using tevo_core::TevoConfig;
using tevo_db::TevoDb;

// Exit code of a lookup that found nothing.
inline constexpr int kNotFound = 4;
// Exit code after any other failed outcome.
inline constexpr int kFailed = tevo_core::kExitFailedOutcome;

// The whole run: every path prints one outcome; the result is the exit code
// (0; 4 for an artifact or session not found; 10 after any other failure, but 0
// after quality's failure outside a source workspace).
int run(const Cli& cli);

// A regular file (links followed) as UTF-8 text; anything else, such as a FIFO or a
// device that could block the read or never end, is an error, as for read_text_file.
tevo_core::Result<std::string> read_regular_text(const tevo_core::Path& p);

// One outcome of this program.
CommandOutcome outcome(OutcomeStatus status, std::string summary);

// Opens the configured database, or prints "Cannot open DB: {}" and gives nullopt.
std::optional<TevoDb> open_or_report(const TevoConfig& cfg, const CommonArgs& common);

// The subcommands; each prints one outcome and returns the exit code.
int cmd_summary(const TevoConfig& cfg, const CommonArgs& common);
int cmd_health(const TevoConfig& cfg, const CommonArgs& common);
int cmd_artifact(const TevoConfig& cfg, const CommonArgs& common, const std::string& code);
int cmd_session(const TevoConfig& cfg, const CommonArgs& common, const std::string& session);
int cmd_quality(const TevoConfig& cfg, const CommonArgs& common);

}  // namespace tevo_status

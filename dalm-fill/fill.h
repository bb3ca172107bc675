// dalm-fill's fill: the slot values placed into the document's empty slots (or its
// envelopes with --replace), written in one replace, each fill and the run recorded.
#pragma once

#include "cli.h"
#include "record.h"
#include "tevo_core/config.h"
#include "tevo_core/error.h"
#include "tevo_core/folder_lock.h"
#include "tevo_core/name_values.h"
#include "tevo_core/outcome.h"
#include "tevo_core/run_start.h"

#include <string>

namespace dalm_fill {

// The (name, value) pairs to fill, in command-line order: the --slot pairs, or the
// one --slot NAME with standard input (--from-stdin) or a file's text (--from-file).
// The command line is checked before anything is read. Errors: "no slots specified.
// Use --slot NAME VALUE, --from-stdin, or --from-file", "--from-stdin/--from-file
// requires a --slot NAME to identify which slot to fill", "--from-stdin/--from-file
// can only be used with a single --slot NAME", standard input's read errors and the
// invalid UTF-8 text, "cannot read from-file '{}': {}".
tevo_core::Result<tevo_core::Pairs> slot_pairs(const Cli& cli);

// How a fill ends: decided while the document's folder is locked, printed and
// recorded once the lock is dropped.
struct FillEnding {
  tevo_core::CommandOutcome outcome;
  std::string command;  // "fill" or "fill --dry-run"
  FillLog log;          // the run's connection and what it found
};

// Fills `text` (the document's content, read under the run's lock) with `pairs`,
// writes it back through `folder` unless nothing was filled or it is a dry run, and
// writes a slot_fill_log row for each fill through `log` (the run's database, as the
// rollback of an unfinished save may have left it); a slot that is not filled is
// skipped with a warning. Errors (none printed; main prints the failed outcome): "failed to fill
// slot '{}': {}", "atomic write failed: {}".
tevo_core::Result<FillEnding> fill_document(const Cli& cli, const tevo_core::TevoConfig& config, std::string text,
                                            const tevo_core::Pairs& pairs, const tevo_core::LockedFolder& folder,
                                            FillLog log);

// Prints the ending's outcome, then records the run.
void end_fill(const Cli& cli, const tevo_core::TevoConfig& config, const tevo_core::RunStart& start, FillEnding ending);

}  // namespace dalm_fill

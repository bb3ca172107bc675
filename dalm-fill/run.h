// One dalm-fill run: the configuration, the plan, the stale temporary files, the
// document read under the lock of its folder, then the list of empty slots or the fill.
#pragma once

#include "cli.h"
#include "tevo_core/error.h"
#include "tevo_core/run_start.h"

namespace dalm_fill {

// Does the run: prints its own outcome and records it, after the folder's lock is
// dropped; an error is left to the caller to print as the failed outcome. A
// configuration that does not load gives the defaults. Errors of its own: "cannot read
// '{}': {}" (the file as typed, the cause), "{} is a name reserved beside {}" (a file
// that is the pending copy or the spare of another document, for a fill or its dry run,
// before anything beside it is read), the lock's "timed out waiting for the lock
// on {}" (the file's folder as typed, "." for a bare name), the rollback's of an
// unfinished save beside the document ("cannot roll back the unfinished save of {}",
// "cannot remove stale file {}", "failed to read existing receipt {}"); the fill's
// errors pass unchanged.
tevo_core::Result<void> run(const Cli& cli, const tevo_core::RunStart& start);

}  // namespace dalm_fill

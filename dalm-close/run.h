// One dalm-close run: configuration, database, the close evaluation, then the
// plan, the completion of a close cut short after its receipt (the row written from the
// closed receipt), the denial, the noop, the dry run or the close itself.
#pragma once

#include "cli.h"
#include "tevo_core/error.h"
#include "tevo_core/run_start.h"

namespace dalm_close {

// Succeeds after a plan, a noop, a dry run, a completed row or a completed close; every failure is an
// error (some after a printed, recorded outcome).
// Errors of its own: "config error: {}" and "database error: {}" outcomes (the error
// is the cause's outermost message), "close denied for {}: {}",
// "artifact receipt missing for {}", "receipt write failed: {}",
// "database artifact upsert failed: {}", the failed outcomes "{} is a name reserved
// beside {}" (the path given, or the row's for an id, dry runs too; not for a plan) and
// "timed out waiting for the lock on {}" (the document's folder), not recorded; the
// terminal kind and evaluation errors pass unchanged.
tevo_core::Result<void> run(const Cli& cli, const tevo_core::RunStart& start);

}  // namespace dalm_close

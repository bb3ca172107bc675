// One dalm-save run: configuration, request, plan, evaluation, then the save.
#pragma once

#include "cli.h"
#include "tevo_core/error.h"
#include "tevo_core/run_start.h"

namespace dalm_save {

// The work of one call. Returns an error for every failure (also after printing
// its failed outcome): "config error: {}" is printed for a configuration that does
// not load, "invalid request: {}" for a request that fails its checks; the request
// reader's errors come back unprinted; the failed outcomes "{} is a name reserved beside
// {}" (an output path that is the pending copy or the spare of another document, dry
// runs too) and "timed out waiting for the lock on {}" (the document's folder as the
// request names it, "." for a bare name) are not recorded. Success after a plan, a dry run, a noop and a save.
tevo_core::Result<void> run(const Cli& cli, const tevo_core::RunStart& start);

}  // namespace dalm_save

// Carrying out a save the gate did not deny: the dry run, the noop, the conflict,
// and the save itself (document, receipt, registry row), each recorded.
#pragma once

#include "dalm_save/evaluation.h"
#include "logging.h"

namespace dalm_save {

// Reports a dry run, or a noop when the document and a receipt are already there,
// or writes the document and then its receipt (each atomically), upserts the
// registry row and prints "Saved {} to {}". Warning-level reasons of the verdict
// are printed first as "warning: {detail} ({code})".
// Errors without an outcome: "save evaluation did not produce rendered content",
// "save evaluation did not resolve schema version", "failed to read existing
// artifact '{}': {}", the receipt writer's error, "failed to create output dir
// '{}': {}", "failed to create receipt dir '{}': {}", "artifact write failed: {}",
// "receipt write failed: {}" (the old receipt is removed then: it does not describe
// the new document). Failed outcomes, recorded: "artifact already exists with
// different content: {}", "database artifact upsert failed: {}" (the files are put
// back as they were, so that the same request saves again).
Result<void> execute_save(const SaveRun& run, SaveEvaluation ev, bool dry_run);

}  // namespace dalm_save

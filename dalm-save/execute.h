// Carrying out a save the gate did not deny: the dry run, the noop, the conflict,
// and the save itself (document, receipt, registry row), each recorded.
#pragma once

#include "dalm_save/evaluation.h"
#include "save_run.h"

namespace dalm_save {

// Reports a dry run, or a noop when everything the save would write already stands
// (the document equals the rendered content; the receipt parses and holds this save's
// artifact_path, doc_type, title, schema_version and bytes_written; and, when the
// database opens, the registry row holds its title, file_path and schema_version),
// or writes the receipt, upserts the registry row and writes the document (each
// atomically, in that order) and prints "Saved {} to {}". Warning-level reasons of
// the verdict are printed first as "warning: {detail} ({code})". The caller holds the
// lock of the document's folder.
// Errors without an outcome: "save evaluation did not produce rendered content",
// "save evaluation did not resolve schema version", "failed to read existing
// artifact '{}': {}" (also for a document that is not a regular file), the receipt
// writer's error, "failed to create output dir '{}': {}", "failed to create receipt
// dir '{}': {}", "receipt write failed: {}" (nothing has changed), "artifact write
// failed: {}" (the receipt and the row are put back as they were). Failed outcomes,
// recorded: "artifact already exists with different content: {}", "database artifact
// upsert failed: {}" (the receipt is put back as it was, or removed where that cannot
// be written, so that the same request saves again).
Result<void> execute_save(const SaveRun& run, SaveEvaluation ev, bool dry_run);

}  // namespace dalm_save

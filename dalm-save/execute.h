// Carrying out a save the gate did not deny: the dry run, the noop, the conflict,
// and the save itself (document, receipt, registry row), each recorded.
#pragma once

#include "dalm_save/evaluation.h"
#include "save_run.h"
#include "tevo_core/folder_lock.h"
#include "tevo_db/tool_run.h"

namespace dalm_save {

// Does the save's work in `folder` (the document's folder, locked by the caller, or
// empty when it could not be locked) and says how the run ends, to be printed and
// recorded once the lock is dropped: a dry run; a noop when everything the save would
// write already stands (the document equals the rendered content; the receipt parses
// and holds this save's artifact_path, doc_type, title, schema_version and
// bytes_written, the paths compared by their components; and, when the database opens,
// the registry row holds its title, file_path and schema_version); only the row, when
// document and receipt stand but the row is missing or stale; or the receipt, the
// registry row and the document (each atomically, in that order), with "Saved {} to
// {}". The document is first written as its pending copy beside it
// (pending_document_path) and renamed into place last. Before the receipt is replaced
// it is kept as the spare beside it, which goes after the document; a spare found from
// a cut-short run is kept until then (a stale one, without the pending copy, goes
// first), and a noop removes spare and pending copy. Warning-level reasons of the verdict are printed first
// as "warning: {detail} ({code})"; a database that is there but does not open is
// "warning: registry not updated: {}" (the open error), and the save goes on without
// its row.
// Errors without an outcome: "save evaluation did not produce rendered content",
// "save evaluation did not resolve schema version", "failed to read existing
// artifact '{}': {}" (also for a document that is not a regular file), the receipt
// writer's error, "failed to create output dir '{}': {}", "failed to create receipt
// dir '{}': {}", "receipt write failed: {}" (nothing has changed; also when the spare
// cannot be kept), "artifact write failed: {}" (the receipt and the row are put back
// as they were). The failed outcome "failed to read existing receipt {}" (the path, over
// the cause), not recorded, for a receipt or spare that is there but cannot be read.
// Failed outcomes, recorded: "artifact already exists with different content: {}",
// "database artifact upsert failed: {}" (the receipt is put back as it was, so that the
// same request saves again).
tevo_db::ToolEnding execute_save(const SaveRun& run, SaveEvaluation ev, bool dry_run,
                                 const tevo_core::LockedFolder& folder);

}  // namespace dalm_save

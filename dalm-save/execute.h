// Carrying out a save the gate did not deny: the dry run, the noop, the conflict,
// and the save itself (document, receipt, registry row), each recorded.
#pragma once

#include "dalm_save/evaluation.h"
#include "registry.h"
#include "save_run.h"
#include "tevo_core/folder_lock.h"
#include "tevo_db/tool_run.h"

namespace dalm_save {

// Does the save's work in `folder` (the document's folder, locked by the caller, which
// has rolled back what an unfinished save left there; or empty when it could not be
// locked) with the run's registry `reg`, and says how the run ends, to be printed and
// recorded once the lock is dropped: a dry run; a noop when everything the save would
// write already stands (the document equals the rendered content; the receipt beside
// it, whatever spelling of the document it records, holds this save's doc_type, title,
// schema_version and bytes_written; and, when the database opens, the row of the
// receipt's artifact_id, as the rollback would write it when the receipt is the spare of
// an unfinished save (dalm_unfinished::row_in_place), holds the receipt's title,
// schema_version, status, agent and session, and names its artifact_path by components);
// only that row, written from the
// receipt ("Saved {receipt's id} to {}"), when document and receipt stand but the row
// is missing or stale; or the receipt, the registry row and the document (each
// atomically, in that order), with "Saved {} to {}". The document is first written as
// its pending copy beside it and renamed into place last; before the receipt is
// replaced it is kept as the spare beside it, which goes after the document
// (dalm_unfinished). Warning-level reasons of the verdict are printed first as
// "warning: {detail} ({code})"; a database that is there but does not open is
// "warning: registry not updated: {}" (the open error), and the save goes on without
// its row.
// Errors without an outcome: "save evaluation did not produce rendered content",
// "save evaluation did not resolve schema version", "failed to read existing
// artifact '{}': {}" (also for a document that is not a regular file), the receipt
// writer's error, "failed to create output dir '{}': {}", "failed to create receipt
// dir '{}': {}", "receipt write failed: {}" (nothing has changed; also when the spare
// cannot be kept), "artifact write failed: {}" (the receipt and the row are put back
// as they were). Failed outcomes, not recorded: "failed to read existing receipt {}"
// (the path, over the cause), for a receipt or spare that is there but cannot be read;
// in a folder that could not be locked, "cannot remove stale file {}" (over the cause).
// Failed outcomes, recorded: "artifact already exists with different content: {}",
// "database artifact upsert failed: {}" (the receipt is put back as it was, so that the
// same request saves again), "database artifact lookup failed: {}" for a lookup of the
// registry that ran out of memory ("Cannot allocate memory"), which no save takes for a
// missing row or parent: the row before the receipt is replaced (the pending copy
// removed, nothing else written), the row's parent after it (the receipt put back as
// for the upsert), or the row a noop compares.
tevo_db::ToolEnding execute_save(const SaveRun& run, SaveEvaluation ev, bool dry_run,
                                 const tevo_core::LockedFolder& folder, Registry& reg);

}  // namespace dalm_save

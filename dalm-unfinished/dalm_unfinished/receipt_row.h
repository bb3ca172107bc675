// The registry row a receipt describes.
#pragma once

#include "tevo_core/receipt.h"
#include "tevo_db/artifacts.h"
#include "tevo_db/db.h"

#include <expected>

namespace dalm_unfinished {

// The row of the receipt's artifact_id, written from the receipt alone: its type,
// status, title, artifact_path (the spelling of the save that wrote it), schema and
// tool versions, slot counts, agent and session; its parent_id only when the registry
// holds a row of that id (else NULL). A close writes its row so from the closed
// receipt, a rollback from the spare, a save that only completes the row from the
// receipt it keeps. Error: "Cannot allocate memory" (cause OutOfMemory) when the
// parent's lookup ran out of memory (tevo_db::registered_id): the caller fails as its
// lookup does. Throws std::bad_alloc when the copy of the receipt's texts runs out of
// memory: the caller fails as the row's write does.
tevo_core::Result<tevo_db::ArtifactRecord> receipt_row(tevo_db::TevoDb& db, const tevo_core::ArtifactReceipt& receipt);

// How writing a receipt's row failed: its parent's lookup ran out of memory (`lookup`),
// or the upsert failed (running out of memory while the row is made included).
struct RowWriteFailure {
  bool lookup = false;
  tevo_core::Error error;
};

// Writes the row `receipt` describes (receipt_row, then tevo_db::upsert_artifact) on `db`.
std::expected<void, RowWriteFailure> write_receipt_row(tevo_db::TevoDb& db, const tevo_core::ArtifactReceipt& receipt);

}  // namespace dalm_unfinished

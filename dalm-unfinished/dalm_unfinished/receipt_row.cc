/*
 * Turns a receipt into its registry row and writes it, reporting separately whether the parent
 * lookup or the upsert failed.
 */
#include "dalm_unfinished/receipt_row.h"

#include <cstdint>
#include <new>
#include <utility>

namespace dalm_unfinished {

tevo_core::Result<tevo_db::ArtifactRecord> receipt_row(tevo_db::TevoDb& db, const tevo_core::ArtifactReceipt& r) {
  auto parent = tevo_db::registered_id(db, r.parent_id);  // a parent the registry lacks stays NULL
  if (!parent) return std::unexpected(std::move(parent.error()));
  tevo_db::ArtifactRecord row;
  row.id = r.artifact_id;
  row.type = r.doc_type;
  row.status = r.status;
  row.title = r.title;
  row.file_path = r.artifact_path;
  row.schema_version = r.schema_version;
  row.tool_version = r.tool_version;
  row.slots_total = static_cast<std::int64_t>(r.slots_total);
  row.slots_filled = static_cast<std::int64_t>(r.slots_filled);
  row.agent_id = r.agent_id;
  row.session_id = r.session_id;
  row.parent_id = std::move(*parent);
  return row;
}

std::expected<void, RowWriteFailure> write_receipt_row(tevo_db::TevoDb& db, const tevo_core::ArtifactReceipt& receipt) {
  // The try also covers receipt_row, because copying the receipt's texts can throw std::bad_alloc.
  try {
    auto row = receipt_row(db, receipt);
    // Only a failed parent lookup sets lookup to true.
    if (!row) return std::unexpected(RowWriteFailure{true, std::move(row.error())});
    auto upserted = tevo_db::upsert_artifact(db, *row);
    // An upsert failure is reported with lookup false.
    if (!upserted) return std::unexpected(RowWriteFailure{false, std::move(upserted.error())});
    return {};
  } catch (const std::bad_alloc&) {
    // Running out of memory anywhere in the try becomes an out-of-memory error with lookup false,
    // so the caller fails as the row's write does.
    return std::unexpected(RowWriteFailure{false, tevo_core::out_of_memory_error()});
  }
}

}  // namespace dalm_unfinished

// The artifact_registry table: one row per known document, the lookups the save and
// close programs make in it, and what the status report counts and shows of it.
#pragma once

#include "tevo_db/db.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tevo_db {

// The values of one artifact_registry row, in column order.
struct ArtifactRecord {
  std::string id;
  std::string type;
  std::string status;
  std::optional<std::string> title;
  Path file_path;
  std::optional<std::string> schema_version;
  std::optional<std::string> tool_version;
  std::int64_t slots_total = 0;
  std::int64_t slots_filled = 0;
  std::optional<std::string> agent_id;
  std::optional<std::string> session_id;
  std::optional<std::string> parent_id;

  bool operator==(const ArtifactRecord&) const = default;
};

// Inserts the row or updates every column of the row with its id (updated_at now,
// created_at kept). Error: "upserting artifact {id}".
Result<void> upsert_artifact(TevoDb& db, const ArtifactRecord& r);

// The row of `id`, or none when the registry has no such row. Error: "reading artifact
// {id}" over the database's message (also for a column of an unexpected type).
Result<std::optional<ArtifactRecord>> find_artifact(TevoDb& db, std::string_view id);

// Deletes the row of `id` (nothing when there is none). Error: "deleting artifact {id}".
Result<void> delete_artifact(TevoDb& db, std::string_view id);

// Upserts a row with status "created", the agent id and nothing else set.
Result<void> register_artifact(TevoDb& db, std::string_view agent_id, std::string_view id, std::string_view type,
                               const Path& file_path);

// `id` when artifact_registry holds a row of that id; none when `id` is none, when
// no row has it, or when the query fails for any other reason than memory. A registry
// row's parent_id takes this value, so that it never names a row that does not exist.
// Error: "Cannot allocate memory" (cause OutOfMemory) when the lookup ran out of
// memory: it found nothing out, so it is no "none".
Result<std::optional<std::string>> registered_id(TevoDb& db, const std::optional<std::string>& id);

// What a close keeps of a registry row: where the document is and who saved it.
struct RegistryArtifact {
  std::string id;
  std::string file_path;
  std::optional<std::string> session_id;  // NULL gives none
};

// The registry row of an id, or of a stored file_path equal to the path's display
// text (plain text equality, the first row the database returns); none without a
// row. Errors: the database's message alone, without a context of its own (also for
// an `id` or `file_path` that is not text, or a `session_id` that is neither text nor NULL).
Result<std::optional<RegistryArtifact>> load_registry_by_id(TevoDb& db, std::string_view id);
Result<std::optional<RegistryArtifact>> load_registry_by_path(TevoDb& db, const Path& path);

// What the status report reads: counts, the latest date of a type, and one row with
// its timestamps.
// The number of rows whose status is neither "complete" nor "archived"; 0 when the
// registry does not exist (an older schema). Errors: count_on_table's.
Result<std::int64_t> count_incomplete_artifacts(TevoDb& db);

// The first ten characters of the latest updated_at among the rows of `type`; none
// when there is no such row, the value is not text, or the registry does not exist.
// Errors: the database's message ("database disk image is malformed"; "Cannot allocate
// memory", cause OutOfMemory).
Result<std::optional<std::string>> latest_artifact_date(TevoDb& db, std::string_view type);

// One registry row as the status report shows it: texts as stored (the file path's
// bytes find the receipt beside the document).
struct ArtifactStatusRow {
  std::string id;
  std::string type;
  std::string status;
  std::optional<std::string> title;
  std::optional<std::string> file_path;
  std::optional<std::int64_t> slots_total;
  std::optional<std::int64_t> slots_filled;
  std::optional<std::string> agent_id;
  std::optional<std::string> session_id;
  std::string created_at;
  std::string updated_at;
};

// The row of `id` (exact match), or none when the registry has no such row. Errors:
// the database's message, also for a column of an unexpected type.
Result<std::optional<ArtifactStatusRow>> find_artifact_status(TevoDb& db, std::string_view id);

}  // namespace tevo_db

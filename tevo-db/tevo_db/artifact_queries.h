// The artifact_registry table as the status report reads it: counts, the latest date
// of a type, and one row with its timestamps.
#pragma once

#include "tevo_db/db.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tevo_db {

// The number of rows whose status is neither "complete" nor "archived"; 0 when the
// registry does not exist (an older schema). Errors: count_on_table's.
Result<std::int64_t> count_incomplete_artifacts(TevoDb& db);

// The first ten characters of the latest updated_at among the rows of `type`; none
// when there is no such row, the value is not text, or the registry does not exist.
// Errors: the database's message ("database disk image is malformed").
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

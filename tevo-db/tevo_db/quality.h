// The quality_snapshots table: metrics per commit.
#pragma once

#include "tevo_db/db.h"

#include <cstdint>
#include <string_view>

namespace tevo_db {

// Inserts a snapshot and returns its row id. Error: "inserting quality snapshot".
Result<std::int64_t> insert_quality_snapshot(TevoDb& db, std::string_view commit_hash, std::string_view metrics_json);

}  // namespace tevo_db

// The slot_fill_log table: one row per filled slot.
#pragma once

#include "tevo_db/db.h"

#include <cstdint>
#include <string_view>

namespace tevo_db {

// Inserts a "manual" fill row. Error: "logging slot fill for artifact '{}' slot '{}'".
Result<void> log_slot_fill(TevoDb& db, std::string_view artifact_id, std::string_view slot_name,
                           std::string_view filled_by, std::int64_t content_length);

}  // namespace tevo_db

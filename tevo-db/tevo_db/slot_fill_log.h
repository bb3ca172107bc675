// The slot_fill_log table: one row per filled slot.
#pragma once

#include "tevo_db/db.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tevo_db {

// Inserts a "manual" fill row. Error: slot_fill_context of the artifact and the slot.
Result<void> log_slot_fill(TevoDb& db, std::string_view artifact_id, std::string_view slot_name,
                           std::string_view filled_by, std::int64_t content_length);

// "logging slot fill for artifact '{}' slot '{}'": the context of a fill row's failure.
std::string slot_fill_context(std::string_view artifact_id, std::string_view slot_name);

}  // namespace tevo_db

// Putting back what a save wrote before one of its later writes failed, so that the
// receipt and the registry row stand as they did before the run.
#pragma once

#include "tevo_core/atomic_write.h"
#include "tevo_core/error.h"
#include "tevo_core/paths.h"
#include "tevo_db/artifacts.h"

#include <optional>
#include <string>
#include <string_view>

namespace dalm_save {

// A file's bytes as they stood before the save; none when nothing was there.
using Before = std::optional<std::string>;

// How a file is written whole (atomic_write; a test passes one that fails).
using FileWriter = tevo_core::Result<void> (*)(const tevo_core::Path&, std::string_view);

// Puts the receipt at `path` back as it stood. When there was none, or its old bytes
// cannot be written (a full disk), the new receipt is removed instead, which needs no
// free space: without a receipt the same save run again writes everything anew.
// Prints "warning: failed to remove stale receipt '{}': {}" (the path, the system's
// text) only when that removal fails too, for another reason than no such file or a
// name too long to exist.
void put_back_receipt(const tevo_core::Path& path, const Before& before, FileWriter write = &tevo_core::atomic_write);

// Puts the registry row of `id` back as it stood: `before` written again, or the row
// deleted when there was none. Prints "warning: failed to restore registry row '{}':
// {}" (the id, the database's outermost message) when that fails.
void put_back_row(tevo_db::TevoDb& db, const std::string& id, const std::optional<tevo_db::ArtifactRecord>& before);

}  // namespace dalm_save

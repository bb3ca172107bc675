// Whole-file replacement through a temporary file in the target's directory.
#pragma once

#include <string_view>

#include "tevo_core/error.h"
#include "tevo_core/paths.h"

namespace tevo_core {

// Writes `bytes` to ".tmpXXXXXX" beside `target` (mode 0600) and renames it over
// `target`; on failure the target is unchanged and no temporary file remains.
// Errors: "creating parent directory {}", "creating temp file in {}",
// "writing content to temp file", "renaming temp file to {}".
Result<void> atomic_write(const Path& target, std::string_view bytes);

// Like atomic_write, but never replaces an existing target: the temporary file is
// linked to `target` and an existing target fails with errno EEXIST as the cause
// ("linking temp file to {}"); the caller may try another name.
Result<void> atomic_create(const Path& target, std::string_view bytes);

}  // namespace tevo_core

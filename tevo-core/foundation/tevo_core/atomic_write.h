// Whole-file replacement through a temporary file in the target's directory.
#pragma once

#include "tevo_core/error.h"
#include "tevo_core/paths.h"

#include <string_view>

namespace tevo_core {

// Writes `bytes` to ".tmpXXXXXX" beside `target` (mode 0600) and renames it over
// `target`; on failure the target is unchanged and no temporary file remains. A
// target ending in "/" names a directory: nothing is created and the rename's
// error (EISDIR) is given.
// Errors: "creating parent directory {}", "creating temp file in {}",
// "writing content to temp file", "renaming temp file to {}".
Result<void> atomic_write(const Path& target, std::string_view bytes);

// Whether a create-only write took the name.
enum class CreateResult { Created, NameTaken };

// Like atomic_write, but never replaces an existing target: the temporary file is
// linked to `target`; a name already taken (a file or a dangling link) answers
// NameTaken and writes nothing, so the caller may try another name. Errors: those
// of atomic_write before the rename, and "linking temp file to {}".
Result<CreateResult> atomic_create(const Path& target, std::string_view bytes);

}  // namespace tevo_core

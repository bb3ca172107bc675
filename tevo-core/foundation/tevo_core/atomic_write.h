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

// The operations that give a finished temporary file its final name without replacing
// anything, both names relative to the folder descriptor `dir` (AT_FDCWD for paths); a
// null one is the system's (linkat(2); renameat2(2) with RENAME_NOREPLACE). Each returns
// 0, or -1 with errno set. Tests stand in file systems that refuse them.
struct CreateOps {
  int (*link)(int dir, const char* from, const char* to) = nullptr;
  int (*rename_noreplace)(int dir, const char* from, const char* to) = nullptr;
};

// Like atomic_write, but never replaces an existing target: the temporary file is
// linked to `target`; where the file system has no hard links, it is renamed with
// RENAME_NOREPLACE, and where that is missing too, an empty placeholder is created
// exclusively at `target` and the temporary file renamed over it. A name already
// taken (a file or a dangling link) answers NameTaken and writes nothing, so the
// caller may try another name. No reader ever sees part of the content. Errors: those
// of atomic_write ("renaming temp file to {}" for the last step).
Result<CreateResult> atomic_create(const Path& target, std::string_view bytes, const CreateOps& ops = {});

// atomic_write and atomic_create of the entry `name` of the folder open as `dir_fd`:
// the temporary file is made, renamed and linked inside that folder, whatever its path
// names meanwhile, and no folder is created. `shown` is the target as the run names it,
// for the error texts (the same texts as above).
Result<void> atomic_write_at(int dir_fd, const std::string& name, const Path& shown, std::string_view bytes);
Result<CreateResult> atomic_create_at(int dir_fd, const std::string& name, const Path& shown, std::string_view bytes,
                                      const CreateOps& ops = {});

}  // namespace tevo_core

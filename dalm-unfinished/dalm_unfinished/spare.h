// The spare: the receipt a save is about to replace, kept beside it until the save's
// document is in place, and put back when a later write of the save fails, so that the
// receipt stands as it did before the run.
#pragma once

#include "tevo_core/error.h"
#include "tevo_core/folder_lock.h"
#include "tevo_core/paths.h"

namespace dalm_unfinished {

// Keeps the receipt at `receipt` as the spare at `spare` (ReservedNames::spare)
// before the save replaces it: a hard link to it; where no link can be made (no hard
// links, protected hard links, no room for the entry), its bytes written create-only;
// for a document without a receipt, an empty file created exclusively. A spare already
// there (put there by another run meanwhile) is kept as it is. Answers whether the
// spare is empty (there was no receipt). Errors: those of atomic_create ("creating temp
// file in {}", "writing content to temp file", "renaming temp file to {}"), "creating
// {}" (the spare) for the empty one, and those of reading the receipt's bytes.
tevo_core::Result<bool> keep_spare(const tevo_core::LockedFolder& folder, const tevo_core::Path& receipt,
                                   const tevo_core::Path& spare);

// Puts the receipt back as it stood before the save: the spare renamed back over the
// new receipt (which needs no free space); for an empty spare (there was no receipt),
// the new receipt removed and then the spare. Prints "warning: failed to remove stale
// receipt '{}': {}" (the path, the system's text) only when that removal fails for
// another reason than no such file or a name too long to exist. Whatever cannot be
// put back leaves the spare beside the pending copy, so that the next writer rolls the
// save back (roll_back_unfinished_save).
void put_back_receipt(const tevo_core::LockedFolder& folder, const tevo_core::Path& receipt,
                      const tevo_core::Path& spare, bool spare_empty);

}  // namespace dalm_unfinished

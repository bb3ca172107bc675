// How a writer of documents takes the folder of the document it works on: the one
// call through which every run that locks a document's folder takes it, so that none
// locks without first refusing a name reserved beside a document, and none that will
// write reads under the lock before what an unfinished save left there is rolled back.
// Each run keeps its own database connection and its own mapping of the errors.
#pragma once

#include "dalm_unfinished/unfinished_save.h"
#include "tevo_core/error.h"
#include "tevo_core/folder_lock.h"
#include "tevo_core/paths.h"

#include <chrono>

namespace dalm_unfinished {

// What the run that takes the folder will do in it.
enum class FolderUse {
  Plan,   // report a plan (--explain): the lock alone, as a plan reads what a run would meet
  Judge,  // judge without writing (a dry run): the reserved-name check and the lock
  Write,  // write the document, its receipt or its row: the check, the lock and the rollback
};

// The folder taken, and what its rollback did (nothing when none ran: a run that does
// not write, or a folder that could not be locked).
struct TakenFolder {
  LockedFolder folder;  // empty when the folder could not be locked: the run goes on unlocked
  RolledBack rolled_back;
};

// Takes the folder of `document` (the folder of its receipt, ArtifactReceipt::sidecar_path)
// for `use`: unless it is a plan, the document's name is checked first
// (not_a_reserved_name), before anything in the folder is touched; then the folder is
// locked (lock_folder_of, waiting at most `wait`); then, for a run that writes and
// holds the lock, what an unfinished save left beside the document is rolled back
// (roll_back_unfinished_save, the row on `registry`).
// Errors: "{} is a name reserved beside {}"; "timed out waiting for the lock on {}"
// (cause TimedOut); those of roll_back_unfinished_save.
Result<TakenFolder> take_document_folder(const Path& document, FolderUse use, const RegistryOf& registry = {},
                                         std::chrono::milliseconds wait = tevo_core::kFolderLockWait);

}  // namespace dalm_unfinished

// What a save leaves beside its document while it is unfinished, how the runs that
// only read see it, and how the next writer of the document rolls it back.
//
// A save writes the document first as its pending copy beside it and keeps the
// receipt it is about to replace as the spare; then it writes the receipt and the
// registry row, renames the pending copy into place (the document's write) and
// removes the spare. While the pending copy and the spare both stand, the save was cut
// short before its document: the receipt and the row it wrote describe a document that
// never reached the disk, and the spare holds the receipt as it stood before (empty
// when there was none). The next run that writes the document rolls such a save back,
// as SQLite rolls back a hot journal, and goes on as if it had never started; a run
// that writes nothing reads the spare in the receipt's place, and the row of the spare's
// id as the rollback would write it again from the spare. The two names are
// reserved beside every document; only regular files count there.
#pragma once

#include "tevo_core/error.h"
#include "tevo_core/folder_lock.h"
#include "tevo_core/paths.h"
#include "tevo_core/receipt.h"
#include "tevo_db/artifacts.h"
#include "tevo_db/db.h"

#include <functional>
#include <optional>
#include <string_view>

namespace dalm_unfinished {

using tevo_core::LockedFolder;
using tevo_core::Path;
using tevo_core::Result;

// The names beside a document: its receipt (ArtifactReceipt::sidecar_path), the
// spare (".<document>.receipt~" in the receipt's folder: "." plus the receipt's name
// without ".json", plus "~") and the pending copy (".<document>.new~"; "artifact"
// stands in for a missing file name). Hidden names that end neither in ".receipt.json"
// nor in ".tmp".
struct ReservedNames {
  Path receipt;
  Path spare;
  Path pending;

  static ReservedNames of(const Path& document);
};

// The document a name reserved beside one stands for: a file name "." + X + ".new~" or
// "." + X + ".receipt~" (X not empty) is the pending copy or the spare of the document X
// in the same folder, never a document of its own. The file name is taken as file_name
// takes it (a trailing "/" ignored); the document is X in name_parent's folder ("k.md"
// for ".k.md.new~", "docs/k.md" for "docs/.k.md.receipt~"). None for any other name.
std::optional<Path> reserved_beside(const Path& path);

// Succeeds unless `path` is a name reserved beside a document (reserved_beside).
// Error: "{} is a name reserved beside {}" (the path as given, the document).
Result<void> not_a_reserved_name(const Path& path);

// What stands at the spare's and the pending copy's names, as regular files (probed
// without following links; anything else there never counts).
struct Leftovers {
  bool spare = false;
  bool pending = false;

  // The pending copy and the spare both: a save cut short before its document.
  bool unfinished() const { return spare && pending; }
};
Leftovers find_leftovers(const LockedFolder& folder, const ReservedNames& names);

// The file that stands for the document's receipt in a run that rolls nothing back (a
// gate, a dry run, a plan, a run that could not lock the folder): the spare while a
// save is unfinished (`spare` set; an empty spare says there was no receipt), else the
// receipt.
struct ReceiptInPlace {
  Path path;
  bool spare = false;
};
ReceiptInPlace receipt_in_place(const LockedFolder& folder, const ReservedNames& names);

// The registry row of `id` as a run that rolls nothing back reads it: where `spare` (the
// spare read in the receipt's place and parsed, receipt_in_place; null when none stands
// there, or it is empty or no receipt) is a receipt of `id`, the row the rollback would
// write again from it (receipt_row); else the row as it stands (tevo_db::find_artifact),
// none when there is no such row. So such a run judges with the row as the rollback
// leaves it, as it judges with the receipt. Errors: find_artifact's; "Cannot allocate
// memory" (cause OutOfMemory) when the rollback's row could not be made for want of memory.
Result<std::optional<tevo_db::ArtifactRecord>> row_in_place(tevo_db::TevoDb& db, std::string_view id,
                                                            const tevo_core::ArtifactReceipt* spare);

// The run's own database connection, opened when the rollback first asks for it;
// null when it does not open (the rollback then goes without the row).
using RegistryOf = std::function<tevo_db::TevoDb*()>;

// What a rollback did.
struct RolledBack {
  bool found = false;                           // something stood at the reserved names
  std::optional<tevo_core::Error> row_failure;  // the restore of the row failed (warned)
};

// Removes whatever stands at the spare's or the pending copy's name and is not a
// regular file (a link, an empty folder): it is no file of a save. Error: "cannot remove
// stale file {}" (the path as the run names it) over the system's text.
Result<bool> clear_foreign_entries(const LockedFolder& folder, const ReservedNames& names);

// Rolls back what a save left unfinished beside `document`, through `folder` (held by
// the caller, right after it took the lock and before it reads the document, its
// receipt or its row). First clear_foreign_entries. Then, with the pending copy and the
// spare both standing: (1) the registry row of the spare's artifact_id written again
// from the spare (receipt_row) when the spare is not empty, is a receipt and the
// database opens; (2) the spare renamed over the receipt (an empty spare: the receipt
// removed, then the spare; the spare and the receipt one file, as a save killed before
// its receipt's rename leaves them: the spare removed); (3) the pending copy removed. A
// pending copy alone, or a spare alone (its save had finished), is removed. A run killed
// at any step leaves a state that the next rollback completes. The row of any other id
// that the cut-short save wrote stays, as do its temporary files.
// Warnings: "warning: failed to restore registry row '{}': {}" (the id, the database's
// outermost message), "warning: failed to read existing receipt '{}': {}" (a spare that
// is not UTF-8) and "warning: failed to parse existing receipt '{}': {}" (not a
// receipt); the rollback goes on without the row.
// Errors, with nothing of the rollback's own changed after them: those of
// clear_foreign_entries; "failed to read existing receipt {}" (the spare) over the
// system's text, for a spare whose bytes cannot be read, or over "Cannot allocate
// memory" (cause OutOfMemory) for one whose parse ran out of memory; "cannot roll back the
// unfinished save of {}" (the document as the run names it) over the system's text, for
// a step that fails (no permission, a read-only file system, an I/O error).
Result<RolledBack> roll_back_unfinished_save(const LockedFolder& folder, const Path& document,
                                             const RegistryOf& registry);

}  // namespace dalm_unfinished

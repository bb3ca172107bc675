#include "dalm_unfinished/unfinished_save.h"

#include "dalm_unfinished/receipt_row.h"
#include "tevo_core/files.h"
#include "tevo_core/receipt.h"
#include "tevo_core/text.h"
#include "tevo_core/warn.h"
#include "tevo_db/artifacts.h"

#include <cerrno>
#include <new>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace dalm_unfinished {

using namespace tevo_core;

namespace {

Path beside(const Path& dir, const std::string& name) { return dir.empty() ? Path(name) : dir / name; }

// What stands at a reserved name: nothing, a regular file, or something else.
enum class Entry { None, Regular, Foreign };

Entry entry_at(const LockedFolder& folder, const Path& p) {
  struct stat st {};
  if (folder.probe_entry(p, st) != 0) return Entry::None;
  return S_ISREG(st.st_mode) ? Entry::Regular : Entry::Foreign;
}

// The step's failure: `text` over the system's text for `err`.
std::unexpected<Error> failed(int err, const std::string& text) {
  return std::unexpected(Error(sys_message(err)).context(text));
}

// The reserved name removed when it is there: 0, or the errno.
int remove_if_there(const LockedFolder& folder, const Path& p) {
  const int err = folder.remove(p);
  return err == ENOENT ? 0 : err;
}

// The spare's receipt, when it is one; a spare that is not is told as the save's
// evaluation tells a receipt that is not, and restores no row. A parse that ran out of
// memory has not read the spare: that is the error.
Result<std::optional<ArtifactReceipt>> spare_receipt(const Path& spare, const std::string& bytes) {
  using Found = std::optional<ArtifactReceipt>;
  if (!valid_utf8(bytes)) {
    warn_line("warning: failed to read existing receipt '" + display(spare) + "': " + kInvalidUtf8);
    return Found();
  }
  auto receipt = read_receipt(bytes);
  if (!receipt && is_out_of_memory(receipt.error())) return std::unexpected(std::move(receipt.error()));
  if (!receipt) {
    warn_line("warning: failed to parse existing receipt '" + display(spare) + "': " + receipt.error().outermost());
    return Found();
  }
  return Found(std::move(*receipt));
}

// The row of the spare's id written again from the spare, on the run's connection.
std::optional<Error> restore_row(const ArtifactReceipt& spare, const RegistryOf& registry) {
  tevo_db::TevoDb* db = registry ? registry() : nullptr;
  if (!db) return std::nullopt;
  auto restored = write_receipt_row(*db, spare);  // a lookup or an upsert, each the row's failure
  if (restored) return std::nullopt;
  warn_line("warning: failed to restore registry row '" + spare.artifact_id +
            "': " + restored.error().error.outermost());
  return std::move(restored.error().error);
}

// True when the spare and the receipt are one file: the save was cut short before its
// receipt replaced the one the spare links to.
bool one_file(const LockedFolder& folder, const ReservedNames& names) {
  struct stat spare {
  }, receipt{};
  return folder.probe_entry(names.spare, spare) == 0 && folder.probe(names.receipt, receipt) == 0 &&
         spare.st_dev == receipt.st_dev && spare.st_ino == receipt.st_ino;
}

// The receipt as it stood before the cut-short save: the spare in its place.
int put_spare_back(const LockedFolder& folder, const ReservedNames& names, bool empty) {
  if (one_file(folder, names)) return remove_if_there(folder, names.spare);
  if (!empty) return folder.rename(names.spare, names.receipt);
  if (const int err = remove_if_there(folder, names.receipt); err != 0) return err;
  return remove_if_there(folder, names.spare);
}

}  // namespace

ReservedNames ReservedNames::of(const Path& document) {
  ReservedNames names;
  names.receipt = ArtifactReceipt::sidecar_path(document);
  std::string receipt_name = file_name(names.receipt).value_or("artifact.receipt.json");
  if (receipt_name.ends_with(".json")) receipt_name.resize(receipt_name.size() - 5);
  names.spare = beside(name_parent(names.receipt), "." + receipt_name + "~");
  names.pending = beside(name_parent(document), "." + file_name(document).value_or("artifact") + ".new~");
  return names;
}

std::optional<Path> reserved_beside(const Path& path) {
  const auto name = file_name(path);
  if (!name || !name->starts_with('.')) return std::nullopt;
  for (const std::string_view suffix : {std::string_view(".new~"), std::string_view(".receipt~")}) {
    if (name->size() > 1 + suffix.size() && name->ends_with(suffix))
      return beside(name_parent(path), name->substr(1, name->size() - 1 - suffix.size()));
  }
  return std::nullopt;
}

Result<void> not_a_reserved_name(const Path& path) {
  const auto document = reserved_beside(path);
  if (!document) return {};
  return fail(display(path) + " is a name reserved beside " + display(*document));
}

Leftovers find_leftovers(const LockedFolder& folder, const ReservedNames& names) {
  return {entry_at(folder, names.spare) == Entry::Regular, entry_at(folder, names.pending) == Entry::Regular};
}

ReceiptInPlace receipt_in_place(const LockedFolder& folder, const ReservedNames& names) {
  if (find_leftovers(folder, names).unfinished()) return {names.spare, true};
  return {names.receipt, false};
}

Result<std::optional<tevo_db::ArtifactRecord>> row_in_place(tevo_db::TevoDb& db, std::string_view id,
                                                            const ArtifactReceipt* spare) {
  if (!spare || spare->artifact_id != id) return tevo_db::find_artifact(db, id);
  try {
    auto row = receipt_row(db, *spare);  // the row restore_row writes
    if (!row) return std::unexpected(std::move(row.error()));
    return std::optional<tevo_db::ArtifactRecord>(std::move(*row));
  } catch (const std::bad_alloc&) {  // the copy of the spare's texts
    return out_of_memory();
  }
}

Result<bool> clear_foreign_entries(const LockedFolder& folder, const ReservedNames& names) {
  bool cleared = false;
  for (const Path* p : {&names.spare, &names.pending}) {
    if (entry_at(folder, *p) != Entry::Foreign) continue;
    int err = folder.remove(*p);
    if (err == EISDIR || err == EPERM) err = folder.remove_dir(*p);  // Linux refuses to unlink a folder with EISDIR
    if (err != 0 && err != ENOENT) return failed(err, "cannot remove stale file " + display(*p));
    cleared = true;
  }
  return cleared;
}

Result<RolledBack> roll_back_unfinished_save(const LockedFolder& folder, const Path& document,
                                             const RegistryOf& registry) {
  const ReservedNames names = ReservedNames::of(document);
  RolledBack done;
  auto cleared = clear_foreign_entries(folder, names);
  if (!cleared) return std::unexpected(std::move(cleared.error()));
  done.found = *cleared;
  const Leftovers left = find_leftovers(folder, names);
  if (!left.spare && !left.pending) return done;
  done.found = true;
  const std::string text = "cannot roll back the unfinished save of " + display(document);

  if (left.unfinished()) {
    auto bytes = folder.read_own_regular(names.spare);
    if (!bytes)
      return std::unexpected(
          std::move(bytes.error()).context("failed to read existing receipt " + display(names.spare)));
    if (!bytes->empty()) {
      auto spare = spare_receipt(names.spare, *bytes);
      if (!spare)
        return std::unexpected(
            std::move(spare.error()).context("failed to read existing receipt " + display(names.spare)));
      if (*spare) done.row_failure = restore_row(**spare, registry);
    }
    if (const int err = put_spare_back(folder, names, bytes->empty()); err != 0) return failed(err, text);
  } else if (left.spare) {
    // its save had put its document in place: the spare says nothing now
    if (const int err = remove_if_there(folder, names.spare); err != 0) return failed(err, text);
  }
  if (const int err = remove_if_there(folder, names.pending); err != 0) return failed(err, text);
  return done;
}

}  // namespace dalm_unfinished

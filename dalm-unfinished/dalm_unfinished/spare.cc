#include "dalm_unfinished/spare.h"

#include "tevo_core/warn.h"

#include <cerrno>

namespace dalm_unfinished {

using namespace tevo_core;

namespace {

// A spare someone else made meanwhile: empty or not, as it stands.
Result<bool> spare_there(const LockedFolder& folder, const Path& spare) {
  auto bytes = folder.read_own_regular(spare);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return bytes->empty();
}

// The receipt's bytes written create-only as the spare.
Result<bool> copy_spare(const LockedFolder& folder, const Path& spare, const std::string& bytes) {
  auto made = folder.create(spare, bytes);
  if (!made) return std::unexpected(std::move(made.error()));
  if (*made == CreateResult::NameTaken) return spare_there(folder, spare);
  return false;
}

}  // namespace

Result<bool> keep_spare(const LockedFolder& folder, const Path& receipt, const Path& spare) {
  const int err = folder.link(receipt, spare);
  if (err == 0) return false;
  if (err == EEXIST) return spare_there(folder, spare);
  if (err == ENOENT) {
    // no receipt: an empty spare says so
    const int made = folder.create_empty(spare);
    if (made == EEXIST) return spare_there(folder, spare);
    if (made != 0) return sys_fail(made, "creating " + display(spare));
    return true;
  }
  // no link here: a copy of the bytes serves as well
  auto bytes = folder.read_regular(receipt);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return copy_spare(folder, spare, *bytes);
}

void put_back_receipt(const LockedFolder& folder, const Path& receipt, const Path& spare, bool spare_empty) {
  if (has_nul(receipt)) return;  // such a name was never written
  if (!spare_empty) {
    (void)folder.rename(spare, receipt);
    return;
  }
  const int err = folder.remove(receipt);
  // nothing there, or a name no file system holds: no receipt is left to mislead
  if (err == 0 || err == ENOENT || err == ENAMETOOLONG) {
    (void)folder.remove(spare);
    return;
  }
  warn_line("warning: failed to remove stale receipt '" + display(receipt) + "': " + sys_message(err));
}

}  // namespace dalm_unfinished

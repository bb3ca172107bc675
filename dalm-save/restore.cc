#include "restore.h"

#include "tevo_core/warn.h"

#include <cerrno>
#include <unistd.h>

namespace dalm_save {

using namespace tevo_core;

void put_back_receipt(const Path& path, const Before& before, FileWriter write) {
  if (has_nul(path)) return;  // such a name was never written
  if (before && write(path, *before)) return;
  if (::unlink(path.c_str()) == 0) return;
  const int err = errno;
  // nothing there, or a name no file system holds: no receipt is left to mislead
  if (err == ENOENT || err == ENAMETOOLONG) return;
  warn_line("warning: failed to remove stale receipt '" + display(path) + "': " + sys_message(err));
}

void put_back_row(tevo_db::TevoDb& db, const std::string& id, const std::optional<tevo_db::ArtifactRecord>& before) {
  auto restored = before ? tevo_db::upsert_artifact(db, *before) : tevo_db::delete_artifact(db, id);
  if (!restored) warn_line("warning: failed to restore registry row '" + id + "': " + restored.error().outermost());
}

}  // namespace dalm_save

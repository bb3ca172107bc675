#include "registry.h"

#include "tevo_core/files.h"
#include "tevo_core/warn.h"

#include <new>

namespace dalm_save {

using namespace tevo_core;

namespace {

// The database opened, or created when there is none; running out of memory on the way
// is the error "Cannot allocate memory".
Result<tevo_db::TevoDb> open_registry(const Path& path) try {
  return tevo_db::TevoDb::open(path);
} catch (const std::bad_alloc&) {
  return out_of_memory();
}

}  // namespace

tevo_db::TevoDb* Registry::db() {
  if (!tried_) {
    tried_ = true;
    auto opened = open_registry(config_.db_path);
    // a database that could not be created for want of memory is said as well: its row
    // is missing for that reason, not because the run has nowhere to keep one
    if (opened)
      db_ = std::move(*opened);
    else if (is_out_of_memory(opened.error()) || path_exists(config_.db_path))
      warn_line("warning: registry not updated: " + opened.error().outermost());
  }
  return db_ ? &*db_ : nullptr;
}

tevo_db::ToolEnding with_registry(tevo_db::ToolEnding ending, Registry& reg) {
  ending.db = reg.take();
  return ending;
}

void put_back_row(tevo_db::TevoDb& db, const std::string& id, const std::optional<tevo_db::ArtifactRecord>& before) {
  auto restored = before ? tevo_db::upsert_artifact(db, *before) : tevo_db::delete_artifact(db, id);
  if (!restored) warn_line("warning: failed to restore registry row '" + id + "': " + restored.error().outermost());
}

}  // namespace dalm_save

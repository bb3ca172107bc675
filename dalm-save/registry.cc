#include "registry.h"

#include "tevo_core/files.h"
#include "tevo_core/warn.h"

namespace dalm_save {

using namespace tevo_core;

tevo_db::TevoDb* Registry::db() {
  if (!tried_) {
    tried_ = true;
    auto opened = tevo_db::TevoDb::open(config_.db_path);
    if (opened)
      db_ = std::move(*opened);
    else if (path_exists(config_.db_path))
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

// The registry as one dalm-save run meets it: one connection, opened when first needed
// (a rollback of an unfinished save, the noop's check, the save's row) and handed to
// the run's record.
#pragma once

#include "tevo_core/config.h"
#include "tevo_core/error.h"
#include "tevo_db/artifacts.h"
#include "tevo_db/db.h"
#include "tevo_db/tool_run.h"

#include <optional>
#include <string>

namespace dalm_save {

class Registry {
 public:
  explicit Registry(const tevo_core::TevoConfig& config) : config_(config) {}

  // The connection; null when the database does not open (the save then goes without
  // its row; a database that is there but does not open, or one that cannot be opened
  // or created because memory ran out, is told once, as "warning: registry not updated:
  // {}" with the open error).
  tevo_db::TevoDb* db();

  // The connection, handed to the run's ending for its record (none when not opened).
  std::optional<tevo_db::TevoDb> take() { return std::move(db_); }

 private:
  const tevo_core::TevoConfig& config_;
  bool tried_ = false;
  std::optional<tevo_db::TevoDb> db_;
};

// `ending` with the run's connection, for its record.
tevo_db::ToolEnding with_registry(tevo_db::ToolEnding ending, Registry& reg);

// Puts the registry row of `id` back as it stood: `before` written again, or the row
// deleted when there was none. Prints "warning: failed to restore registry row '{}':
// {}" (the id, the database's outermost message) when that fails.
void put_back_row(tevo_db::TevoDb& db, const std::string& id, const std::optional<tevo_db::ArtifactRecord>& before);

}  // namespace dalm_save

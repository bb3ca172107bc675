/*
 * Checks an optional id against artifact_registry and gives it back only when a row holds it;
 * every failure to prepare, bind, step or read becomes none.
 */
#include "tevo_db/registry_lookup.h"

namespace tevo_db {

std::optional<std::string> registered_id(TevoDb& db, const std::optional<std::string>& id) {
  if (!id) return std::nullopt;
  auto stmt = db.prepare("SELECT id FROM artifact_registry WHERE id = ?1");
  if (!stmt || !stmt->bind_text(1, *id)) return std::nullopt;
  auto row = stmt->step();
  // A step that fails and a query with no row both give none.
  if (!row || !*row) return std::nullopt;
  auto found = stmt->column_text(0);
  if (!found) return std::nullopt;
  return *found;
}

}  // namespace tevo_db

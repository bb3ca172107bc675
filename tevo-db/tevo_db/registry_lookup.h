// Looking up whether the artifact registry knows an id, for references between rows.
#pragma once

#include "tevo_db/db.h"

#include <optional>
#include <string>

namespace tevo_db {

// `id` when artifact_registry holds a row of that id; none when `id` is none, when
// no row has it, or when the query fails. A registry row's parent_id takes this
// value, so that it never names a row that does not exist.
std::optional<std::string> registered_id(TevoDb& db, const std::optional<std::string>& id);

}  // namespace tevo_db

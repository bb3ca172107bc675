// artifact and session: one registry row with the facts of its receipt, and the
// counters and recent runs of one session.
#pragma once

#include "cli.h"
#include "tevo_core/config.h"

#include <string>

namespace tevo_status {

// Prints "Artifact {code}: {status}" with the row's eleven keys as data, and the
// receipt's thirteen keys when the receipt beside the document reads; 0. A row that
// is missing or does not read prints "Artifact '{code}' not found" (4). Running out of
// memory in reading the row or the receipt prints "Query error: Cannot allocate
// memory" (10): neither is then known to be missing.
int cmd_artifact(const tevo_core::TevoConfig& cfg, const CommonArgs& common, const std::string& code);

// Prints "Session {text}: {n} counter(s), {m} execution(s)" for the counters whose id
// and the ten newest runs whose session id contain `session` (LIKE, case ignored);
// 0. Nothing found prints "Session '{text}' not found" (4); a statement that does
// not prepare "Query error: {message}" (10). A row that does not read is left out and
// a step that fails ends the rows, but running out of memory in either prints "Query
// error: Cannot allocate memory" (10).
int cmd_session(const tevo_core::TevoConfig& cfg, const CommonArgs& common, const std::string& session);

}  // namespace tevo_status

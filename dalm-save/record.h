// Recording a dalm-save run (one JSONL line, one execution_log row), and ending a
// run in a failed outcome that is recorded too.
#pragma once

#include "save_run.h"
#include "tevo_core/error.h"
#include "tevo_core/gate_verdict.h"
#include "tevo_core/paths.h"
#include "tevo_core/save_request.h"

#include <optional>
#include <string>

namespace tevo_db {
class TevoDb;
}

namespace dalm_save {

// Records the run that ended in success as `command` with exit code 0, the request's
// session id, `output_path` and `dry_run`, on `db` when the run has a connection open
// (tevo_db::record_tool_run: never fails, prints its warnings and goes on).
void record(const SaveRun& run, const tevo_core::ArtifactSaveRequest& request, const std::string& command,
            const std::optional<tevo_core::Path>& output_path, bool dry_run, tevo_db::TevoDb* db = nullptr);

// Ends the run in a recorded failure (tevo_db::fail_recorded): prints the failed
// outcome `text` (data {"gate": verdict} when a verdict is given; it is not copied, as
// it may be large), records the run as "save" with exit code 1, the request's session
// id and its effective dry-run flag, and returns the error `text`.
tevo_core::Error record_failure(const SaveRun& run, const tevo_core::ArtifactSaveRequest& request,
                                const std::string& text, const std::optional<tevo_core::Path>& output_path,
                                const tevo_core::GateVerdict* verdict, tevo_db::TevoDb* db = nullptr);

}  // namespace dalm_save

// Recording a dalm-save run (one JSONL line, one execution_log row), and the endings
// of a run: printed and recorded once the folder's lock is dropped.
#pragma once

#include "save_run.h"
#include "tevo_core/error.h"
#include "tevo_core/gate_verdict.h"
#include "tevo_core/paths.h"
#include "tevo_core/save_request.h"
#include "tevo_db/tool_run.h"

#include <optional>
#include <string>

namespace dalm_save {

// The record of a run that ended in success: `command` with the request's session
// id, `output_path` and `dry_run` (exit code 0).
tevo_db::ToolRecord save_record(const tevo_core::ArtifactSaveRequest& request, std::string command,
                                std::optional<tevo_core::Path> output_path, bool dry_run);

// The ending of a recorded failure: the failed outcome `text` (data {"gate": gate()}
// when `gate` is given: the verdict may be large, so it is built only for the JSON
// form), recorded as "save" with exit code 1, the request's session id and its
// effective dry-run flag; the run's error is `text`.
tevo_db::ToolEnding failure_ending(const SaveRun& run, const tevo_core::ArtifactSaveRequest& request,
                                   const std::string& text, const std::optional<tevo_core::Path>& output_path,
                                   tevo_db::GateData gate);

// Prints and records an ending (tevo_db::end_tool_run: recording never fails, it
// prints its warnings and goes on) and returns the run's result.
tevo_core::Result<void> end_run(const SaveRun& run, tevo_db::ToolEnding ending);

}  // namespace dalm_save

/*
 * Builds the tevo_db records and endings of a save run. save_record makes a record from the
 * command, the request's session id, the output path and the dry-run flag. failure_ending wraps a
 * "save" record as a recorded failure under the run's tool, with the text and gate data. end_run
 * hands an ending to end_tool_run with the run's tool-run data and common flags.
 */
#include "record.h"

namespace dalm_save {

using namespace tevo_core;

tevo_db::ToolRecord save_record(const ArtifactSaveRequest& request, std::string command,
                                std::optional<Path> output_path, bool dry_run) {
  return {std::move(command), request.provenance.session_id, std::move(output_path), dry_run, nullptr};
}

tevo_db::ToolEnding failure_ending(const SaveRun& run, const ArtifactSaveRequest& request, const std::string& text,
                                   const std::optional<Path>& output_path, tevo_db::GateData gate) {
  return tevo_db::ToolEnding::failed_recorded(
      run.tool_run.tool, save_record(request, "save", output_path, effective_dry_run(run, request)), text,
      std::move(gate));
}

Result<void> end_run(const SaveRun& run, tevo_db::ToolEnding ending) {
  return tevo_db::end_tool_run(run.tool_run, run.common, std::move(ending));
}

}  // namespace dalm_save

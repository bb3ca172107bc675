#include "record.h"

#include "tevo_db/tool_run.h"

namespace dalm_save {

using namespace tevo_core;

void record(const SaveRun& run, const ArtifactSaveRequest& request, const std::string& command,
            const std::optional<Path>& output_path, bool dry_run, tevo_db::TevoDb* db) {
  tevo_db::record_tool_run(run.tool_run, {command, request.provenance.session_id, output_path, dry_run, db}, 0);
}

Error record_failure(const SaveRun& run, const ArtifactSaveRequest& request, const std::string& text,
                     const std::optional<Path>& output_path, const GateVerdict* verdict, tevo_db::TevoDb* db) {
  const tevo_db::ToolRecord rec{"save", request.provenance.session_id, output_path, effective_dry_run(run, request),
                                db};
  tevo_db::GateData gate;
  if (verdict) gate = [&] { return verdict_to_json(*verdict); };
  return tevo_db::fail_recorded(run.tool_run, run.common, rec, text, gate);
}

}  // namespace dalm_save

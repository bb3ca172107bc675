/*
 * A run is a dry run when either --dry-run or the request's own constraints ask for one.
 */
#include "save_run.h"

namespace dalm_save {

bool effective_dry_run(const SaveRun& run, const tevo_core::ArtifactSaveRequest& request) {
  return run.common.dry_run || request.constraints.dry_run;
}

}  // namespace dalm_save

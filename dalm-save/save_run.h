// What every step of one dalm-save run shares, and the run's dry-run rule.
#pragma once

#include "tevo_core/common_args.h"
#include "tevo_core/config.h"
#include "tevo_core/save_request.h"
#include "tevo_db/tool_run.h"

namespace dalm_save {

// The configuration, the flags, and the facts every record of the run shares.
struct SaveRun {
  tevo_core::TevoConfig config;
  tevo_core::CommonArgs common;
  tevo_db::ToolRun tool_run;
};

// The effective dry-run flag: --dry-run or the request's own.
bool effective_dry_run(const SaveRun& run, const tevo_core::ArtifactSaveRequest& request);

}  // namespace dalm_save

// Reading a save request file, as dalm-save and tevo-gate take it.
#pragma once

#include "tevo_core/error.h"
#include "tevo_core/paths.h"
#include "tevo_core/save_request.h"

namespace dalm_save {

// The whole file at `path` read as UTF-8 and parsed as one ArtifactSaveRequest.
// Errors, single messages: "failed to read request '{}': {}" (the path as given, the
// system's text) when it cannot be read or is not UTF-8; "failed to parse request
// '{}': {}" (the path, the reader's message) when it is not a valid request.
tevo_core::Result<tevo_core::ArtifactSaveRequest> load_request(const tevo_core::Path& path);

}  // namespace dalm_save

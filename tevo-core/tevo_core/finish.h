// The end of the programs that exit with 1 on any failure.
#pragma once

#include "tevo_core/error.h"

namespace tevo_core {

// 0 on success; on an error 1, after "error: {outermost}" on standard error unless
// `json` is set or the message holds ": " (its outcome already told the cause).
int finish_run(const Result<void>& result, bool json);

}  // namespace tevo_core

// The two forms the outcome printer writes, as texts. For outcome.cc and its test.
#pragma once

#include "tevo_core/error.h"
#include "tevo_core/outcome.h"

#include <string>

namespace tevo_core {

// The JSON form (emit_outcome's, without the final line feed). Error: "Cannot allocate
// memory" when memory runs out.
Result<std::string> outcome_to_json(const CommandOutcome& o);

// The text form's standard output part (summary, changes, checks, plan).
std::string outcome_to_text(const CommandOutcome& o);

}  // namespace tevo_core

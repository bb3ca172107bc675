// The rendering step of render_document before the envelopes are wrapped. For
// document.cc and its test.
#pragma once

#include "tevo_core/error.h"
#include "tevo_core/name_values.h"
#include "tevo_core/templates.h"

#include <string>
#include <string_view>

namespace tevo_core {

// The body with every variable substituted, declared by the schema or not, as
// render_document says. Errors: "Cannot allocate memory" when memory runs out;
// "rendering exceeds its work limit" (cause WorkLimit) past the work bound.
Result<std::string> render_all(const TemplateSchema& schema, std::string_view body, const Variables& variables);

}  // namespace tevo_core

// Lines of dalm-init's execution plans that both the create and the render plan show.
#pragma once

#include "tevo_core/name_values.h"

#include <string>

namespace dalm_init {

// "variables: " and the "name=value" entries joined by ", ".
std::string variables_line(const tevo_core::Variables& variables);

}  // namespace dalm_init

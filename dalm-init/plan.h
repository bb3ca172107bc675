// Lines of dalm-init's execution plans that both the create and the render plan show.
#pragma once

#include <map>
#include <string>

namespace dalm_init {

// "variables: " and the "name=value" entries joined by ", ".
std::string variables_line(const std::map<std::string, std::string>& variables);

}  // namespace dalm_init

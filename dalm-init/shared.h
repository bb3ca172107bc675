// Pieces both of dalm-init's commands use: failed outcomes, NAME VALUE pairs and
// the variables line of a plan.
#pragma once

#include "tevo_core/common_args.h"
#include "tevo_core/error.h"
#include "tevo_core/paths.h"

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dalm_init {

// Prints the failed outcome "dalm-init" with `message` and returns an error of the same text.
tevo_core::Error emit_failed(const tevo_core::CommonArgs& common, const std::string& message);

// (first, second), (third, fourth), ...; an odd count is "{option} expects NAME VALUE pairs".
tevo_core::Result<std::vector<std::pair<std::string, std::string>>> parse_pairs(const std::vector<std::string>& flat,
                                                                                std::string_view option);

// "variables: " and the "name=value" entries joined by ", ".
std::string variables_line(const std::map<std::string, std::string>& variables);

}  // namespace dalm_init

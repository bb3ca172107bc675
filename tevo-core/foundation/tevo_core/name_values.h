// Names with text values, the two shapes the programs pass them in.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tevo_core {

// (name, value) pairs in the order given, repeats kept: command-line pairs such as
// --var and --slot, and the slot fills of a run.
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Values by name, the last one given winning: a template's variables.
using Variables = std::map<std::string, std::string>;

}  // namespace tevo_core

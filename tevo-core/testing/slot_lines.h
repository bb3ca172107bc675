// Slot envelope lines for building the slot tests' documents (one definition, so that
// the tests still compile when the build puts several of them in one unit).
#pragma once

#include <string>

namespace tevo_testing {

// The START line of the envelope of slot `name`.
inline std::string S(const std::string& name) { return "<!-- TEVO:SLOT " + name + " START -->"; }
// The END line of the envelope of slot `name`.
inline std::string E(const std::string& name) { return "<!-- TEVO:SLOT " + name + " END -->"; }

}  // namespace tevo_testing

// Random identifiers.
#pragma once

#include <string>

namespace tevo_core {

// A random version 4 UUID, 36 lower-case characters, hyphenated 8-4-4-4-12.
std::string uuid_v4();

}  // namespace tevo_core

// The version every program reports and records.
#pragma once

namespace tevo_core {

inline constexpr const char* kToolVersion = "0.1.0";

}  // namespace tevo_core

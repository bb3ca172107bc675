// For the gate tests: a verdict's reason codes, in order.
#pragma once

#include "tevo_core/gate_verdict.h"

#include <string>
#include <vector>

namespace tevo_testing {

inline std::vector<std::string> reason_codes(const tevo_core::GateVerdict& v) {
  std::vector<std::string> out;
  for (const auto& r : v.reasons) out.push_back(r.code);
  return out;
}

}  // namespace tevo_testing

#include "tevo_core/gate_verdict.h"

namespace tevo_core {

// The verdict's reader and JSON form share the receipt reader's machinery and live
// in receipt.cc.

std::string gate_summary(const GateVerdict& verdict) {
  if (verdict.reasons.empty()) return "no reasons";
  std::string out = verdict.reasons.front().detail;
  for (std::size_t i = 1; i < verdict.reasons.size(); ++i) out += "; " + verdict.reasons[i].detail;
  return out;
}

}  // namespace tevo_core

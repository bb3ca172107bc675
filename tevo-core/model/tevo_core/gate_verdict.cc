#include "tevo_core/gate_verdict.h"

#include "tevo_core/gate_verdict_record.h"

namespace tevo_core {

Result<GateVerdict> read_gate_verdict(std::string_view json) {
  return json_read::read_json<GateVerdict>(json, json_read::kSaveRecordMaxDepth);
}

Json verdict_to_json(const GateVerdict& verdict) { return gate_verdict_detail::verdict_value<Json>(verdict); }

std::string gate_summary(const GateVerdict& verdict) {
  if (verdict.reasons.empty()) return "no reasons";
  std::string out = verdict.reasons.front().detail;
  for (std::size_t i = 1; i < verdict.reasons.size(); ++i) out += "; " + verdict.reasons[i].detail;
  return out;
}

}  // namespace tevo_core

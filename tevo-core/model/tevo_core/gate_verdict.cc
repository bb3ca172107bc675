/*
 * Turns a gate verdict into generic JSON through the shared builder in gate_verdict_record.h, and
 * into a one-line summary of its reasons.
 */
#include "tevo_core/gate_verdict.h"

#include "tevo_core/gate_verdict_record.h"
#include "tevo_core/text.h"

#include <string>
#include <vector>

namespace tevo_core {

Json verdict_to_json(const GateVerdict& verdict) { return gate_verdict_detail::verdict_value<Json>(verdict); }

std::string gate_summary(const GateVerdict& verdict) {
  // An empty reason list gives a fixed text instead of an empty string.
  if (verdict.reasons.empty()) return "no reasons";
  std::vector<std::string> details;
  details.reserve(verdict.reasons.size());
  for (const GateReason& r : verdict.reasons) details.push_back(r.detail);
  return join(details, "; ");
}

}  // namespace tevo_core

/*
 * Builds the save verdict from the gathered facts. Request reasons are added first, then reasons
 * about replacing an existing document that differs, and the decision is taken over every reason
 * collected. The overwrite step runs even after request errors, so a denied verdict can still
 * carry an overwrite class, which overwrite_class_of reads back from the reason codes. The next
 * action chosen by decide goes into the derived facts beside the copied input flags.
 */
#include "tevo_core/save_gate.h"

#include "tevo_core/text.h"

#include <algorithm>

namespace tevo_core {

namespace {

// Session ids shorter than this many bytes (white space trimmed) are short.
constexpr std::size_t kFullSessionIdBytes = 9;

// Lengths are counted in bytes after trimming, so an id of eight characters padded with blanks is
// still short.
bool is_short(const std::string& session_id) { return trim_ws(session_id).size() < kFullSessionIdBytes; }

using L = GateReasonLevel;

void add(GateVerdict& v, std::string code, GateReasonLevel level, std::string detail) {
  v.reasons.push_back({std::move(code), level, std::move(detail)});
}

// The reasons about the request, its template and the registry, in their order.
void add_request_reasons(GateVerdict& v, const SaveGateInput& in) {
  if (is_short(in.session_id))
    add(v, "SHORT_SESSION_ID", L::Warn, "requesting session_id should use full UUID; got '" + in.session_id + "'");
  if (!in.template_exists) add(v, "TEMPLATE_NOT_FOUND", L::Error, "template schema or body does not exist");
  if (!in.required_fields_ok) add(v, "REQUIRED_FIELDS_MISSING", L::Error, "required fields are missing for save");
  for (const auto& placeholder : in.unresolved_placeholders)
    add(v, "UNRESOLVED_PLACEHOLDER", L::Error, "unresolved placeholder remains: " + placeholder);
  if (!in.state_transition_allowed)
    add(v, "STATE_TRANSITION_DENIED", L::Error, "registry state transition is not allowed");
}

// The reasons about replacing an existing document that differs, and the overwrite
// class they name: the receipt's provenance against the request's.
std::optional<OverwriteClass> add_overwrite_reasons(GateVerdict& v, const SaveGateInput& in) {
  // With nothing to replace (no document, or an identical one) there is no overwrite reason and no
  // class; decide then picks noop or save.
  if (!in.artifact_exists || in.content_identical) return std::nullopt;
  // A disabled overwrite stops here with no class, so the receipt's ids, foreign or short, are
  // never looked at.
  if (!in.allow_overwrite) {
    add(v, "ARTIFACT_EXISTS_DIFFERENT_CONTENT", L::Error,
        "artifact exists with different content and overwrite is disabled");
    return std::nullopt;
  }
  // receipt_exists is not consulted, so a receipt that is present but lacks either id counts as
  // missing.
  if (!in.existing_agent_id || !in.existing_session_id) {
    add(v, "MISSING_RECEIPT", L::Warn, "existing artifact has no readable receipt provenance");
    return OverwriteClass::MissingReceipt;
  }
  const std::string& existing_session = *in.existing_session_id;
  // The receipt's short-id warning comes before the agent check, so it precedes FOREIGN_OVERWRITE.
  if (is_short(existing_session))
    add(v, "SHORT_SESSION_ID", L::Warn,
        "existing receipt session_id should use full UUID; got '" + existing_session + "'");
  // Agent ids are compared byte for byte, so ids that differ only in case are foreign.
  if (in.agent_id != *in.existing_agent_id) {
    add(v, "FOREIGN_OVERWRITE", L::Error,
        "artifact belongs to agent '" + *in.existing_agent_id + "' and cannot be overwritten by '" + in.agent_id + "'");
    return OverwriteClass::ForeignOverwrite;
  }
  // A self update needs both ids full and exactly equal, untrimmed. Two equal short ids, or ids
  // that differ by a blank, fall through to a stale update.
  if (!is_short(in.session_id) && !is_short(existing_session) && in.session_id == existing_session) {
    add(v, "SELF_UPDATE", L::Info, "overwrite requested by the same agent and same full session_id");
    return OverwriteClass::SelfUpdate;
  }
  add(v, "STALE_SESSION_UPDATE", L::Warn, "overwrite requested by the same agent but from a different session_id");
  return OverwriteClass::StaleSessionUpdate;
}

// The decision on the reasons given; the suggested next action.
std::string decide(GateVerdict& v, const SaveGateInput& in, std::optional<OverwriteClass> overwrite) {
  // Any Error-level reason, from either step, outranks a review class.
  const bool any_error =
      std::any_of(v.reasons.begin(), v.reasons.end(), [](const GateReason& r) { return r.level == L::Error; });
  if (any_error) {
    v.verdict = GateDecision::Deny;
    return "deny";
  }
  if (overwrite == OverwriteClass::StaleSessionUpdate || overwrite == OverwriteClass::MissingReceipt) {
    v.verdict = GateDecision::NeedsAgentReview;
    return "agent_review";
  }
  v.verdict = GateDecision::Allow;
  // The result is noop only when an identical document already has a receipt. An identical
  // document without one, or a self update, gets save.
  return in.artifact_exists && in.content_identical && in.receipt_exists ? "noop" : "save";
}

GateDerived derived_of(const SaveGateInput& in, std::string next) {
  GateDerived d;
  d.artifact_exists = in.artifact_exists;
  d.required_fields_ok = in.required_fields_ok;
  d.template_exists = in.template_exists;
  d.state_transition_allowed = in.state_transition_allowed;
  d.slots_total = in.slots_total;
  d.slots_filled = in.slots_filled;
  // Filled slots beyond the total do not count as empty: 4 filled of 3 gives false.
  d.has_empty_slots = in.slots_filled < in.slots_total;
  d.receipt_exists = in.receipt_exists;
  d.suggested_next_action = std::move(next);
  return d;
}

}  // namespace

GateVerdict build_save_verdict(const SaveGateInput& in) {
  GateVerdict v;
  v.stage = GateStage::Save;
  add_request_reasons(v, in);
  const std::optional<OverwriteClass> overwrite = add_overwrite_reasons(v, in);
  v.derived = derived_of(in, decide(v, in, overwrite));
  return v;
}

std::optional<OverwriteClass> overwrite_class_of(const GateVerdict& verdict) {
  // The overwrite step adds at most one of MISSING_RECEIPT, FOREIGN_OVERWRITE, SELF_UPDATE and
  // STALE_SESSION_UPDATE and then returns.
  for (const auto& reason : verdict.reasons)
    if (auto c = from_json_name<OverwriteClass>(reason.code)) return c;
  return std::nullopt;
}

}  // namespace tevo_core

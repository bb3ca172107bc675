/*
 * Decides whether a document may be closed. build_close_verdict collects Error reasons in a fixed
 * order: document and receipt existence, summary, the checks of the terminal kind, then the
 * re-close check. Any reason means Deny. The derived facts are filled from the input alongside the
 * reasons. merge_close_receipt copies the close data over a copy of an existing receipt.
 */
#include "tevo_core/close_gate.h"

#include "tevo_core/files.h"
#include "tevo_core/text.h"

namespace tevo_core {

namespace {

// An absent option and a value that is_blank accepts count alike.
bool absent_or_blank(const std::optional<std::string>& s) { return !s || is_blank(*s); }

}  // namespace

GateVerdict build_close_verdict(const CloseGateInput& in) {
  GateVerdict v;
  v.stage = GateStage::Close;
  bool fields_missing = false;
  // Every reason is an Error, so any single reason denies the close.
  auto add = [&v](std::string code, std::string detail) {
    v.reasons.push_back({std::move(code), GateReasonLevel::Error, std::move(detail)});
  };
  // Marks a missing field as well. Missing files, empty slots, missing proof paths and a
  // conflicting re-close leave required_fields_ok true.
  auto require = [&](std::string code, std::string detail) {
    add(std::move(code), std::move(detail));
    fields_missing = true;
  };

  if (!in.artifact_exists) add("ARTIFACT_MISSING", "artifact file does not exist");
  if (!in.receipt_exists) add("RECEIPT_MISSING", "artifact receipt does not exist");
  if (is_blank(in.summary)) require("SUMMARY_REQUIRED", "summary is required for terminal close");
  switch (in.terminal_kind) {
    case TerminalKind::Done:
      if (in.proof_paths.empty()) require("PROOF_PATHS_REQUIRED", "done close requires at least one proof path");
      // Only fewer filled than total counts; filled 5 of 2 adds nothing.
      if (in.slots_filled < in.slots_total) add("EMPTY_SLOTS_PRESENT", "done close does not allow empty slots");
      // path_exists refuses a path holding a NUL byte: it could not be examined intact
      for (const auto& p : in.proof_paths)
        if (!path_exists(p)) add("PROOF_PATH_MISSING", "proof path does not exist: " + display(p));
      break;
    case TerminalKind::Blocked:
      if (absent_or_blank(in.blocker_reason))
        require("BLOCKER_REASON_REQUIRED", "blocked close requires blocker_reason");
      break;
    case TerminalKind::Escalation:
      if (absent_or_blank(in.decision_needed))
        require("DECISION_NEEDED_REQUIRED", "escalation close requires decision_needed");
      if (absent_or_blank(in.target)) require("TARGET_REQUIRED", "escalation close requires target");
      break;
    // None checks neither proof paths nor slots.
    case TerminalKind::None:
      require("TERMINAL_KIND_REQUIRED", "terminal_kind must be done, blocked, or escalation");
      break;
  }
  // Re-closing is allowed only when the receipt records this very request.
  const bool transition_allowed = !in.already_closed || in.same_request;
  if (!transition_allowed) add("ALREADY_CLOSED", "artifact is already closed with different terminal data");

  const bool deny = !v.reasons.empty();
  v.verdict = deny ? GateDecision::Deny : GateDecision::Allow;
  GateDerived& d = v.derived;
  d.artifact_exists = in.artifact_exists;
  d.required_fields_ok = !fields_missing;
  d.template_exists = true;
  d.state_transition_allowed = transition_allowed;
  d.slots_total = in.slots_total;
  d.slots_filled = in.slots_filled;
  // Uses <, so more slots filled than exist reports no empty slots.
  d.has_empty_slots = in.slots_filled < in.slots_total;
  d.receipt_exists = in.receipt_exists;
  d.suggested_next_action = deny ? "deny" : "close";
  return v;
}

ArtifactReceipt merge_close_receipt(const ArtifactReceipt& existing, const CloseReceiptUpdate& update) {
  ArtifactReceipt r = existing;
  // The status becomes "complete" whatever the verdict says.
  r.status = "complete";
  r.terminal_kind = update.terminal_kind;
  r.closed_at = update.closed_at;
  r.proof_paths = update.proof_paths;
  r.slots_total = update.slots_total;
  r.slots_filled = update.slots_filled;
  r.close_summary = update.summary;
  // The options are assigned whole, so an absent one in the update clears an earlier value.
  r.blocker_reason = update.blocker_reason;
  r.decision_needed = update.decision_needed;
  r.target = update.target;
  r.gate_verdict = update.gate_verdict;
  r.has_empty_slots = update.slots_filled < update.slots_total;
  return r;
}

}  // namespace tevo_core

/*
 * Table-driven checks of the save gate. Each case starts from clean(), applies its setup, and
 * compares the reason codes in order, the decision, the suggested next action, and the overwrite
 * class read back with overwrite_class_of. Further tests pin the exact reason texts and levels,
 * and the derived facts copied from the input.
 */
#include "tevo_core/save_gate.h"

#include "testing/gate_reason_codes.h"

#include <gtest/gtest.h>

#include <functional>

namespace tevo_core {
namespace {

// kFullSessionIdBytes is 9, so this id is just long enough not to be short; one byte fewer draws
// SHORT_SESSION_ID.
const std::string kFull = "123456789";  // 9 bytes: the shortest full session id

// A save with no findings: new document, template found, nothing left unresolved.
SaveGateInput clean() {
  SaveGateInput in;
  in.agent_id = "agent-a";
  in.session_id = kFull;
  in.template_exists = true;
  in.required_fields_ok = true;
  in.state_transition_allowed = true;
  return in;
}

// An existing document with other content whose readable receipt holds these ids.
std::function<void(SaveGateInput&)> overwrite(std::string agent, std::string session, bool allow = true) {
  // The lambda captures by value, so the returned setup can outlive its arguments, or be applied
  // at once as several cases do.
  return [=](SaveGateInput& in) {
    // content_identical stays false from clean(), which is what sends the gate into its overwrite
    // checks.
    in.artifact_exists = true;
    in.receipt_exists = true;
    in.allow_overwrite = allow;
    in.existing_agent_id = agent;
    in.existing_session_id = session;
  };
}

TEST(SaveGate, ReasonOrderAndDecision) {
  using D = GateDecision;
  struct Case {
    const char* name;
    std::function<void(SaveGateInput&)> setup;
    std::vector<std::string> codes;
    D decision;
    const char* next;
    // Defaults to none, so cases without an overwrite step can leave it out.
    std::optional<OverwriteClass> overwrite = std::nullopt;
  };
  const Case cases[] = {
      {"no findings", [](auto&) {}, {}, D::Allow, "save"},
      {"8-byte session id", [](auto& in) { in.session_id = "12345678"; }, {"SHORT_SESSION_ID"}, D::Allow, "save"},
      {"blanks do not count",
       [](auto& in) { in.session_id = " \t12345678\xE3\x80\x80"; },
       {"SHORT_SESSION_ID"},
       D::Allow,
       "save"},
      {"every error before the overwrite step",
       [](auto& in) {
         // Every request check fails at once. The codes must come out in the gate's fixed order,
         // one per placeholder, with no overwrite reason because no document exists.
         in.session_id = "short";
         in.template_exists = false;
         in.required_fields_ok = false;
         in.unresolved_placeholders = {"${a}", "${b}", "${c}"};
         in.state_transition_allowed = false;
       },
       {"SHORT_SESSION_ID", "TEMPLATE_NOT_FOUND", "REQUIRED_FIELDS_MISSING", "UNRESOLVED_PLACEHOLDER",
        "UNRESOLVED_PLACEHOLDER", "UNRESOLVED_PLACEHOLDER", "STATE_TRANSITION_DENIED"},
       D::Deny,
       "deny"},
      {"identical content with a receipt",
       [](auto& in) { in.artifact_exists = in.content_identical = in.receipt_exists = true; },
       {},
       D::Allow,
       "noop"},
      {"identical content without a receipt",
       [](auto& in) { in.artifact_exists = in.content_identical = true; },
       {},
       D::Allow,
       "save"},
      {"other content, overwrite disabled",
       overwrite("agent-a", kFull, false),
       {"ARTIFACT_EXISTS_DIFFERENT_CONTENT"},
       D::Deny,
       "deny"},
      {"other content, overwrite disabled, foreign receipt",
       overwrite("agent-b", "x", false),
       {"ARTIFACT_EXISTS_DIFFERENT_CONTENT"},
       D::Deny,
       "deny"},
      {"unreadable receipt",
       [](auto& in) { in.artifact_exists = in.receipt_exists = in.allow_overwrite = true; },
       {"MISSING_RECEIPT"},
       D::NeedsAgentReview,
       "agent_review",
       OverwriteClass::MissingReceipt},
      {"receipt without a session id",
       [](auto& in) {
         // The agent id is present but the session id is absent, which still counts as a missing
         // receipt.
         overwrite("agent-a", kFull)(in);
         in.existing_session_id.reset();
       },
       {"MISSING_RECEIPT"},
       D::NeedsAgentReview,
       "agent_review",
       OverwriteClass::MissingReceipt},
      {"self update", overwrite("agent-a", kFull), {"SELF_UPDATE"}, D::Allow, "save", OverwriteClass::SelfUpdate},
      {"other session",
       overwrite("agent-a", "987654321"),
       {"STALE_SESSION_UPDATE"},
       D::NeedsAgentReview,
       "agent_review",
       OverwriteClass::StaleSessionUpdate},
      {"session ids differing by blanks",
       overwrite("agent-a", " " + kFull),
       {"STALE_SESSION_UPDATE"},
       D::NeedsAgentReview,
       "agent_review",
       OverwriteClass::StaleSessionUpdate},
      {"own earlier save with a short session id",
       [](auto& in) {
         // Both ids are the same three bytes, yet equal short ids never make a self update: two
         // short-id warnings, the requester's first, then a stale update.
         overwrite("agent-a", "abc")(in);
         in.session_id = "abc";
       },
       {"SHORT_SESSION_ID", "SHORT_SESSION_ID", "STALE_SESSION_UPDATE"},
       D::NeedsAgentReview,
       "agent_review",
       OverwriteClass::StaleSessionUpdate},
      {"foreign agent",
       overwrite("agent-b", kFull),
       {"FOREIGN_OVERWRITE"},
       D::Deny,
       "deny",
       OverwriteClass::ForeignOverwrite},
      {"foreign agent differs only in case",
       overwrite("Agent-A", kFull),
       {"FOREIGN_OVERWRITE"},
       D::Deny,
       "deny",
       OverwriteClass::ForeignOverwrite},
      {"foreign agent with a short receipt session",
       overwrite("agent-b", "s"),
       {"SHORT_SESSION_ID", "FOREIGN_OVERWRITE"},
       D::Deny,
       "deny",
       OverwriteClass::ForeignOverwrite},
      {"a warning next to an error",
       [](auto& in) {
         in.session_id = std::string("s");  // g++ 12 warns falsely (-Wrestrict) on the literal
         in.required_fields_ok = false;
       },
       {"SHORT_SESSION_ID", "REQUIRED_FIELDS_MISSING"},
       D::Deny,
       "deny"},
      {"review next to an error",
       [](auto& in) {
         // Request reasons come first, so the denial precedes STALE_SESSION_UPDATE. The overwrite
         // class is still reported although the decision is Deny.
         overwrite("agent-a", "987654321")(in);
         in.state_transition_allowed = false;
       },
       {"STATE_TRANSITION_DENIED", "STALE_SESSION_UPDATE"},
       D::Deny,
       "deny",
       OverwriteClass::StaleSessionUpdate},
  };
  // Each case runs on a fresh input, and its name is streamed on every check so a failure names
  // its case.
  for (const auto& c : cases) {
    SaveGateInput in = clean();
    c.setup(in);
    const GateVerdict v = build_save_verdict(in);
    EXPECT_EQ(v.stage, GateStage::Save) << c.name;
    EXPECT_EQ(tevo_testing::reason_codes(v), c.codes) << c.name;
    EXPECT_EQ(v.verdict, c.decision) << c.name;
    EXPECT_EQ(v.derived.suggested_next_action, c.next) << c.name;
    EXPECT_EQ(overwrite_class_of(v), c.overwrite) << c.name;
  }
}

TEST(SaveGate, DetailsAndLevels) {
  SaveGateInput in = clean();
  overwrite("agent-b", " s ")(in);
  // Trimmed to seven bytes this id is short, but the detail quotes it untrimmed, blanks included;
  // the receipt's ' s ' is quoted the same way.
  in.session_id = " 1234567 ";
  in.unresolved_placeholders = {"${title}"};
  const GateVerdict v = build_save_verdict(in);
  // Expected order: the requester's warning, the placeholder error, then the receipt's warning
  // before the foreign-agent error.
  const std::vector<GateReason> want = {
      {"SHORT_SESSION_ID", GateReasonLevel::Warn, "requesting session_id should use full UUID; got ' 1234567 '"},
      {"UNRESOLVED_PLACEHOLDER", GateReasonLevel::Error, "unresolved placeholder remains: ${title}"},
      {"SHORT_SESSION_ID", GateReasonLevel::Warn, "existing receipt session_id should use full UUID; got ' s '"},
      {"FOREIGN_OVERWRITE", GateReasonLevel::Error,
       "artifact belongs to agent 'agent-b' and cannot be overwritten by 'agent-a'"},
  };
  EXPECT_EQ(v.reasons, want);

  SaveGateInput self = clean();
  overwrite("agent-a", kFull)(self);
  // With a full requesting session and nothing else wrong, the overwrite reason is the only one,
  // hence index 0.
  EXPECT_EQ(build_save_verdict(self).reasons.at(0),
            (GateReason{"SELF_UPDATE", GateReasonLevel::Info,
                        "overwrite requested by the same agent and same full session_id"}));
  // Reapplying the setup replaces the receipt's session with a full but different one, turning the
  // self update into a stale update.
  overwrite("agent-a", "other-session")(self);
  EXPECT_EQ(build_save_verdict(self).reasons.at(0),
            (GateReason{"STALE_SESSION_UPDATE", GateReasonLevel::Warn,
                        "overwrite requested by the same agent but from a different session_id"}));
}

TEST(SaveGate, DerivedFacts) {
  SaveGateInput in = clean();
  in.slots_total = 3;
  // More filled slots than total keeps has_empty_slots false, since 4 < 3 fails. With no errors
  // and no existing document, the action is save.
  in.slots_filled = 4;
  in.receipt_exists = true;
  GateDerived d = build_save_verdict(in).derived;
  EXPECT_EQ(d, (GateDerived{false, true, true, true, 3, 4, false, true, "save"}));
  // Two of three filled makes has_empty_slots true, and the missing required fields turn the
  // action into deny. receipt_exists is copied through as false.
  in.slots_filled = 2;
  in.required_fields_ok = false;
  in.receipt_exists = false;
  d = build_save_verdict(in).derived;
  EXPECT_EQ(d, (GateDerived{false, false, true, true, 3, 2, true, false, "deny"}));
}

}  // namespace
}  // namespace tevo_core

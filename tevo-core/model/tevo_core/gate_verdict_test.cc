/*
 * Tests that a verdict read without its optional facts leaves those keys out of its JSON form, and
 * that the summary joins reason details in order, keeping empty ones.
 */
#include "tevo_core/gate_verdict.h"

#include "tevo_core/gate_verdict_record.h"

#include <gtest/gtest.h>

namespace tevo_core {
namespace {

// A verdict on its own, read by the rules of the receipt reader that carries it.
Result<GateVerdict> read_gate_verdict(std::string_view json) {
  // Uses the same depth bound as read_receipt, so the verdict is read as it would be inside a
  // receipt.
  return json_read::read_json<GateVerdict>(json, json_read::kSaveRecordMaxDepth);
}

TEST(GateVerdict, ReadWithoutOptionalFacts) {
  auto v = read_gate_verdict(R"({"stage":"save","verdict":"needs_agent_review","reasons":[
      {"code":"MISSING_RECEIPT","level":"warn","detail":"d"}],
      "derived":{"artifact_exists":true,"required_fields_ok":true,"template_exists":true,
                 "state_transition_allowed":true,"slots_total":0,"slots_filled":0,"has_empty_slots":false}})");
  ASSERT_TRUE(v) << v.error().outermost();
  EXPECT_FALSE(v->derived.receipt_exists);
  EXPECT_FALSE(v->derived.suggested_next_action);
  const Json j = verdict_to_json(*v);
  // An absent optional fact becomes a missing key, never a null.
  EXPECT_FALSE(j["derived"].contains("receipt_exists"));
  EXPECT_FALSE(j["derived"].contains("suggested_next_action"));
  EXPECT_EQ(v->verdict, GateDecision::NeedsAgentReview);
  EXPECT_EQ(v->reasons.at(0).level, GateReasonLevel::Warn);
}

TEST(GateSummary, JoinsDetailsInOrder) {
  GateVerdict v;
  EXPECT_EQ(gate_summary(v), "no reasons");
  v.reasons = {{"RECEIPT_MISSING", GateReasonLevel::Error, "artifact receipt does not exist"},
               {"SUMMARY_REQUIRED", GateReasonLevel::Info, "summary is required for terminal close"}};
  EXPECT_EQ(gate_summary(v), "artifact receipt does not exist; summary is required for terminal close");
  v.reasons = {{"A", GateReasonLevel::Warn, ""}, {"B", GateReasonLevel::Warn, "b"}};
  // An empty detail still takes its place in the join, so "" and "b" give "; b".
  EXPECT_EQ(gate_summary(v), "; b");
}

}  // namespace
}  // namespace tevo_core

/*
 * Tests the close gate. A table of cases shows that each starts from a passing done close and
 * changes one thing, expecting the exact reason codes in order. Other tests cover how proof paths
 * are looked up on disk, the full derived facts, and how a close merges into a receipt while
 * leaving its other fields untouched. The fixture prepares a regular file, a directory and a
 * dangling link in a temporary directory for the path checks.
 */
#include "tevo_core/close_gate.h"

#include "testing/gate_reason_codes.h"
#include "testing/testing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace tevo_core {
namespace {

using namespace std::chrono_literals;

class CloseGate : public ::testing::Test {
 protected:
  void SetUp() override {
    tevo_testing::write_file(dir_ / "proof.txt", "proof");
    std::filesystem::create_directory(dir_ / "proof-dir");
    // The link points at a name never created, so following it finds nothing.
    std::filesystem::create_symlink(dir_ / "gone", dir_ / "dangling");
  }
  Path existing() const { return dir_ / "proof.txt"; }
  Path missing(const char* name) const { return dir_ / name; }

  // A done close that passes every check.
  CloseGateInput clean() const {
    // Each case changes only what it tests on top of this input.
    CloseGateInput in;
    in.terminal_kind = TerminalKind::Done;
    in.summary = "finished";
    in.proof_paths = {existing()};
    in.slots_total = 2;
    in.slots_filled = 2;
    in.artifact_exists = true;
    in.receipt_exists = true;
    return in;
  }

  tevo_testing::TempDir dir_;
};

TEST_F(CloseGate, ReasonOrderAndDecision) {
  struct Case {
    const char* name;
    std::function<void(CloseGateInput&)> setup;
    std::vector<std::string> codes;
    // Stays true in the cases whose reasons are not missing fields, such as only an empty slot.
    bool required_fields_ok = true;
  };
  const Case cases[] = {
      {"clean done close", [](auto&) {}, {}},
      {"no proof and an empty slot",
       [](auto& in) {
         // Both reasons come from the done branch: proof before slots.
         in.proof_paths.clear();
         in.slots_filled = 1;
       },
       {"PROOF_PATHS_REQUIRED", "EMPTY_SLOTS_PRESENT"},
       false},
      {"only an empty slot", [](auto& in) { in.slots_filled = 0; }, {"EMPTY_SLOTS_PRESENT"}, true},
      {"more filled than total", [](auto& in) { in.slots_filled = 5; }, {}},
      {"blank summary", [](auto& in) { in.summary = " \xC2\xA0\t"; }, {"SUMMARY_REQUIRED"}, false},
      {"missing document and receipt",
       [](auto& in) {
         // Existence reasons come before the field checks.
         in.artifact_exists = in.receipt_exists = false;
         in.proof_paths.clear();
       },
       {"ARTIFACT_MISSING", "RECEIPT_MISSING", "PROOF_PATHS_REQUIRED"},
       false},
      {"blocked with a blank reason",
       [](auto& in) {
         // Proofs and slots are emptied to show that a blocked close checks neither.
         in.terminal_kind = TerminalKind::Blocked;
         in.proof_paths.clear();
         in.slots_filled = 0;
         in.blocker_reason = "  ";
       },
       {"BLOCKER_REASON_REQUIRED"},
       false},
      {"blocked with a reason is not asked for proofs",
       [](auto& in) {
         in.terminal_kind = TerminalKind::Blocked;
         // A missing proof path is not looked up for a blocked close.
         in.proof_paths = {"/nonexistent/proof"};
         in.blocker_reason = "waiting";
       },
       {}},
      {"done is not asked for a blocker reason", [](auto& in) { in.blocker_reason.reset(); }, {}},
      {"escalation with neither decision nor target",
       [](auto& in) { in.terminal_kind = TerminalKind::Escalation; },
       {"DECISION_NEEDED_REQUIRED", "TARGET_REQUIRED"},
       false},
      {"escalation with a blank target",
       [](auto& in) {
         in.terminal_kind = TerminalKind::Escalation;
         in.decision_needed = "pick";
         // An empty target counts as blank, just like an absent one.
         in.target = "";
       },
       {"TARGET_REQUIRED"},
       false},
      {"terminal kind none",
       [](auto& in) {
         // TerminalKind None skips the proof and slot checks, so only one reason appears.
         in.terminal_kind = TerminalKind::None;
         in.proof_paths = {"/nonexistent/proof"};
         in.slots_filled = 0;
       },
       {"TERMINAL_KIND_REQUIRED"},
       false},
      {"the same close again", [](auto& in) { in.already_closed = in.same_request = true; }, {}},
      {"closed before with other data",
       [](auto& in) {
         // The summary reason is added before the re-close reason.
         in.already_closed = true;
         in.summary = "";
       },
       {"SUMMARY_REQUIRED", "ALREADY_CLOSED"},
       false},
  };
  for (const auto& c : cases) {
    CloseGateInput in = clean();
    c.setup(in);
    const GateVerdict v = build_close_verdict(in);
    EXPECT_EQ(v.stage, GateStage::Close) << c.name;
    EXPECT_EQ(tevo_testing::reason_codes(v), c.codes) << c.name;
    const bool deny = !c.codes.empty();
    EXPECT_EQ(v.verdict, deny ? GateDecision::Deny : GateDecision::Allow) << c.name;
    EXPECT_EQ(v.derived.suggested_next_action, deny ? "deny" : "close") << c.name;
    EXPECT_EQ(v.derived.required_fields_ok, c.required_fields_ok) << c.name;
    // The expected transition flag is worked out from the case's own input.
    EXPECT_EQ(v.derived.state_transition_allowed, !in.already_closed || in.same_request) << c.name;
    for (const auto& r : v.reasons) EXPECT_EQ(r.level, GateReasonLevel::Error) << c.name;
  }
}

TEST_F(CloseGate, ProofPathsAreLookedUp) {
  CloseGateInput in = clean();
  // Expected reasons follow this order. The existing file and the directory both pass, while the
  // dangling link fails because links are followed.
  in.proof_paths = {missing("first"),
                    existing(),
                    dir_ / "proof-dir",
                    dir_ / "dangling",
                    dir_ / "proof.txt" / "below-a-file",
                    Path(dir_.path().native() + "/\xFF"),
                    Path(existing().native() + std::string("\0x", 2))};
  const GateVerdict v = build_close_verdict(in);
  const std::string d = dir_.path().native();
  std::vector<std::string> details;
  for (const auto& r : v.reasons) details.push_back(r.detail);
  EXPECT_EQ(details, (std::vector<std::string>{
                         "proof path does not exist: " + d + "/first",
                         "proof path does not exist: " + d + "/dangling",
                         "proof path does not exist: " + d + "/proof.txt/below-a-file",
                         "proof path does not exist: " + d + "/\xEF\xBF\xBD",
                         // a NUL byte is never cut off to look up the file before it
                         "proof path does not exist: " + d + "/proof.txt" + std::string("\0x", 2),
                     }));
  // Missing proof paths are not missing fields.
  EXPECT_TRUE(v.derived.required_fields_ok);
}

TEST_F(CloseGate, DerivedFacts) {
  CloseGateInput in = clean();
  in.artifact_exists = false;
  in.slots_total = 3;
  in.slots_filled = 1;
  // Fields in declaration order. The verdict is Deny from ARTIFACT_MISSING and
  // EMPTY_SLOTS_PRESENT, yet required_fields_ok stays true.
  EXPECT_EQ(build_close_verdict(in).derived, (GateDerived{false, true, true, true, 3, 1, true, true, "deny"}));
}

TEST(MergeCloseReceipt, ReplacesOnlyTheCloseData) {
  // Every field is set so that the merge can be seen to keep each field it does not own.
  ArtifactReceipt existing;
  existing.artifact_id = "WO-1";
  existing.artifact_path = "out/WO-1.md";
  existing.doc_type = "work_order";
  existing.title = "T";
  existing.schema_version = "1.0";
  existing.tool_version = "0.0.9";
  existing.bytes_written = 10;
  existing.slots_total = 1;
  existing.slots_filled = 1;
  existing.saved_at = SysNanos{} + 1s;
  existing.agent_id = "a";
  existing.session_id = "s";
  existing.thread_root_id = "th";
  existing.task_id = "tk";
  existing.parent_id = "p";
  existing.terminal_kind = TerminalKind::Done;
  existing.status = "complete";
  existing.overwrite_class = OverwriteClass::SelfUpdate;
  existing.previous_session_id = "prev";
  existing.closed_at = SysNanos{} + 2s;
  existing.close_summary = "first close";
  existing.proof_paths = {"p1", "p2"};
  existing.blocker_reason = "old blocker";
  existing.decision_needed = "old decision";
  existing.target = "old target";
  existing.gate_verdict = GateVerdict{};

  CloseReceiptUpdate update;
  update.summary = "blocked now";
  update.gate_verdict.stage = GateStage::Close;
  update.gate_verdict.reasons = {{"X", GateReasonLevel::Info, "x"}};
  update.blocker_reason = "waiting";
  update.slots_total = 2;
  // Filled 3 of 2, so the merged receipt reports no empty slots.
  update.slots_filled = 3;
  update.closed_at = SysNanos{} + 3s;
  update.terminal_kind = TerminalKind::Blocked;

  const ArtifactReceipt merged = merge_close_receipt(existing, update);
  ArtifactReceipt want = existing;
  want.status = "complete";
  want.terminal_kind = TerminalKind::Blocked;
  want.closed_at = SysNanos{} + 3s;
  want.close_summary = "blocked now";
  // The update's empty proof list replaces p1 and p2.
  want.proof_paths.clear();
  want.blocker_reason = "waiting";
  // Options left absent in the update clear the old decision and target.
  want.decision_needed.reset();
  want.target.reset();
  want.gate_verdict = update.gate_verdict;
  want.slots_total = 2;
  want.slots_filled = 3;
  want.has_empty_slots = false;
  EXPECT_EQ(merged, want);
  // An empty proof list leaves no proof_paths key in the written receipt.
  EXPECT_EQ(write_receipt(merged)->find("proof_paths"), std::string::npos);

  // An in-progress receipt still becomes complete. Filled 1 of 2 now reports empty slots.
  existing.status = "in_progress";
  update.slots_filled = 1;
  const ArtifactReceipt again = merge_close_receipt(existing, update);
  EXPECT_EQ(again.status, "complete");
  EXPECT_TRUE(again.has_empty_slots);
}

}  // namespace
}  // namespace tevo_core

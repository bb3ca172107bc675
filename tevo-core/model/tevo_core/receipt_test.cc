/*
 * Tests the receipt's round trip, exact file form, key order, time format, reading rules, sorted
 * generic form, unwritable paths, sidecar paths and labels. save_receipt sets only required
 * members. closed_receipt sets every optional on top of it, including a denying close verdict, so
 * the round-trip test can drop each optional on its own. at() fixes a whole second and adds a
 * sub-second part, so the time cases can show exactly which fraction digits are written.
 */
#include "tevo_core/receipt.h"

#include <gtest/gtest.h>

#include <functional>

namespace tevo_core {
namespace {

using namespace std::chrono_literals;

SysNanos at(std::chrono::nanoseconds since_second = {}) {
  // A fixed whole-second UTC time; since_second adds the fraction the time tests need.
  return SysNanos{date::sys_days{date::year{2025} / 1 / 2}} + 3h + 4min + 5s + since_second;
}

ArtifactReceipt save_receipt() {
  ArtifactReceipt r;
  r.artifact_id = "WO-001";
  r.artifact_path = "out/WO-001.md";
  r.doc_type = "work_order";
  r.title = "Title";
  r.schema_version = "1.0";
  r.tool_version = "0.1.0";
  r.bytes_written = 42;
  r.slots_total = 3;
  r.slots_filled = 1;
  r.has_empty_slots = true;
  r.saved_at = at();
  r.agent_id = "agent-a";
  r.session_id = "0123456789";
  r.terminal_kind = TerminalKind::None;
  r.status = "in_progress";
  return r;
}

GateVerdict close_verdict() {
  GateVerdict v;
  v.stage = GateStage::Close;
  v.verdict = GateDecision::Deny;
  v.reasons = {{"RECEIPT_MISSING", GateReasonLevel::Error, "artifact receipt does not exist"},
               {"X", GateReasonLevel::Warn, "warned"}};
  // Aggregate order follows GateDerived: artifact true, required fields false, template true,
  // transition true, 4 slots, 2 filled, empty slots true, receipt_exists false, next action
  // "deny".
  v.derived = {true, false, true, true, 4, 2, true, false, "deny"};
  return v;
}

ArtifactReceipt closed_receipt() {
  ArtifactReceipt r = save_receipt();
  r.thread_root_id = "thread";
  r.task_id = "task";
  r.parent_id = "P-1";
  r.terminal_kind = TerminalKind::Done;
  r.status = "complete";
  r.overwrite_class = OverwriteClass::StaleSessionUpdate;
  r.previous_session_id = "old-session";
  r.closed_at = at(120ms);
  r.close_summary = "done it";
  // Two proof paths, so the file form shows a list with more than one entry.
  r.proof_paths = {"proof/a.txt", "b"};
  r.blocker_reason = "blocked";
  r.decision_needed = "decide";
  r.target = "lead";
  r.gate_verdict = close_verdict();
  return r;
}

// A write failure is passed through, so a round trip fails on either side.
Result<ArtifactReceipt> round_trip(const ArtifactReceipt& r) {
  auto text = write_receipt(r);
  if (!text) return std::unexpected(text.error());
  return read_receipt(*text);
}

TEST(Receipt, RoundTripWithEveryOptionalPresentOrAbsent) {
  // Each entry clears one optional, including ones nested in the verdict, so each absence is
  // checked alone against the full receipt.
  const std::vector<std::function<void(ArtifactReceipt&)>> drop = {
      [](auto& r) { r.thread_root_id.reset(); },
      [](auto& r) { r.task_id.reset(); },
      [](auto& r) { r.parent_id.reset(); },
      [](auto& r) { r.overwrite_class.reset(); },
      [](auto& r) { r.previous_session_id.reset(); },
      [](auto& r) { r.closed_at.reset(); },
      [](auto& r) { r.close_summary.reset(); },
      [](auto& r) { r.proof_paths.clear(); },
      [](auto& r) { r.blocker_reason.reset(); },
      [](auto& r) { r.decision_needed.reset(); },
      [](auto& r) { r.target.reset(); },
      [](auto& r) { r.gate_verdict.reset(); },
      [](auto& r) { r.gate_verdict->derived.receipt_exists.reset(); },
      [](auto& r) { r.gate_verdict->derived.suggested_next_action.reset(); },
      [](auto& r) { r.gate_verdict->reasons.clear(); },
  };
  const ArtifactReceipt full = closed_receipt();
  auto back = round_trip(full);
  ASSERT_TRUE(back) << back.error().outermost();
  EXPECT_EQ(*back, full);
  for (std::size_t i = 0; i < drop.size(); ++i) {
    ArtifactReceipt r = full;
    drop[i](r);
    auto again = round_trip(r);
    ASSERT_TRUE(again) << i << ": " << again.error().outermost();
    EXPECT_EQ(*again, r) << i;
  }
  // The receipt with no optionals also has to come back equal.
  auto minimal = round_trip(save_receipt());
  ASSERT_TRUE(minimal);
  EXPECT_EQ(*minimal, save_receipt());
}

// The exact file text: the 15 required members in declared order, two-space indent, no fraction
// for a whole second, and no final line feed.
TEST(Receipt, SaveReceiptFileForm) {
  auto text = write_receipt(save_receipt());
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({
  "artifact_id": "WO-001",
  "artifact_path": "out/WO-001.md",
  "doc_type": "work_order",
  "title": "Title",
  "schema_version": "1.0",
  "tool_version": "0.1.0",
  "bytes_written": 42,
  "slots_total": 3,
  "slots_filled": 1,
  "has_empty_slots": true,
  "saved_at": "2025-01-02T03:04:05Z",
  "agent_id": "agent-a",
  "session_id": "0123456789",
  "terminal_kind": "none",
  "status": "in_progress"
})");
}

TEST(Receipt, ClosedReceiptKeepsDeclaredKeyOrderAtEveryLevel) {
  auto text = write_receipt(closed_receipt());
  ASSERT_TRUE(text);
  const char* keys[] = {"\"session_id\"",
                        "\"thread_root_id\"",
                        "\"task_id\"",
                        "\"parent_id\"",
                        "\"terminal_kind\"",
                        "\"status\"",
                        "\"overwrite_class\"",
                        "\"previous_session_id\"",
                        "\"closed_at\"",
                        "\"close_summary\"",
                        "\"proof_paths\"",
                        "\"blocker_reason\"",
                        "\"decision_needed\"",
                        "\"target\"",
                        "\"gate_verdict\"",
                        "\"stage\"",
                        "\"verdict\"",
                        "\"reasons\"",
                        "\"code\"",
                        "\"level\"",
                        "\"detail\"",
                        "\"derived\"",
                        "\"artifact_exists\"",
                        "\"required_fields_ok\"",
                        "\"template_exists\"",
                        "\"state_transition_allowed\"",
                        "\"slots_total\"",
                        "\"slots_filled\"",
                        "\"has_empty_slots\"",
                        "\"receipt_exists\"",
                        "\"suggested_next_action\""};
  // Each key is searched for from where the last was found. This checks order across every level,
  // and it finds the verdict's slots_total rather than the earlier top-level one.
  std::size_t pos = 0;
  for (const char* key : keys) {
    auto next = text->find(key, pos);
    ASSERT_NE(next, std::string::npos) << key << " after " << pos;
    pos = next;
  }
  EXPECT_NE(text->find(R"("overwrite_class": "STALE_SESSION_UPDATE")"), std::string::npos);
  EXPECT_NE(text->find(R"("closed_at": "2025-01-02T03:04:05.120Z")"), std::string::npos);
  // The list's items are indented two spaces deeper than its key.
  EXPECT_NE(text->find("\"proof_paths\": [\n    \"proof/a.txt\",\n    \"b\"\n  ]"), std::string::npos);
}

TEST(Receipt, TimesAreWrittenWithTheFewestFractionDigits) {
  // Fractions come in groups of three digits: 120 ms gives ".120", not ".12"; 1 µs needs six
  // digits and 1 ns needs nine.
  const std::pair<std::chrono::nanoseconds, const char*> cases[] = {
      {0ns, "2025-01-02T03:04:05Z"},
      {120ms, "2025-01-02T03:04:05.120Z"},
      {1us, "2025-01-02T03:04:05.000001Z"},
      {1ns, "2025-01-02T03:04:05.000000001Z"},
  };
  for (const auto& [sub, want] : cases) {
    ArtifactReceipt r = save_receipt();
    r.saved_at = at(sub);
    auto j = receipt_to_json(r);
    ASSERT_TRUE(j);
    EXPECT_EQ((*j)["saved_at"], want);
  }
  // a reader takes any offset and holds the time in UTC
  std::string text = *write_receipt(save_receipt());
  // The replaced string is 20 characters, the whole timestamp. 12:04:05.5 at +09:00 is 03:04:05.5
  // UTC, so it reads back as at(500ms).
  text.replace(text.find("2025-01-02T03:04:05Z"), 20, "2025-01-02T12:04:05.5+09:00");
  auto offset = read_receipt(text);
  ASSERT_TRUE(offset) << offset.error().outermost();
  EXPECT_EQ(offset->saved_at, at(500ms));
}

TEST(Receipt, ReadingRules) {
  const std::string base = *write_receipt(save_receipt());
  auto edit = [&](std::string_view from, std::string_view to) {
    std::string s = base;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  auto cause = [](const Result<ArtifactReceipt>& r) {
    // The reader appends a position; cutting at the last " at line " keeps only the message, so
    // the cases do not depend on the layout.
    if (r) return std::string("(read)");
    const std::string& m = r.error().outermost();
    return m.substr(0, m.rfind(" at line "));
  };

  // optional keys given as null read as absent; unknown keys are ignored; an empty list reads empty
  auto nulls = read_receipt(edit(R"("status": "in_progress")",
                                 R"("status": "in_progress", "task_id": null, "gate_verdict": null,)"
                                 R"( "proof_paths": [], "future": {"x": [1]})"));
  ASSERT_TRUE(nulls) << nulls.error().outermost();
  EXPECT_EQ(*nulls, save_receipt());

  struct Case {
    std::string text;
    std::string error;
  };
  // Each case changes the written base text in one place and names the first error the reader
  // reports.
  const Case cases[] = {
      {edit(R"(,
  "terminal_kind": "none")",
            ""),
       "missing field `terminal_kind`"},
      {edit(R"(,
  "status": "in_progress")",
            ""),
       "missing field `status`"},
      {edit(R"("none")", R"("Done")"),
       "unknown variant `Done`, expected one of `none`, `done`, `blocked`, `escalation`"},
      {edit(R"("none")", R"("DONE")"),
       "unknown variant `DONE`, expected one of `none`, `done`, `blocked`, `escalation`"},
      {edit(R"("bytes_written": 42)", R"("bytes_written": -42)"), "invalid value: integer `-42`, expected u64"},
      {edit(R"("bytes_written": 42)", R"("bytes_written": 4.2)"), "invalid type: floating point `4.2`, expected u64"},
      {edit(R"("title": "Title")", R"("title": "Title", "title": "Title")"), "duplicate field `title`"},
      {edit(R"("status": "in_progress")", R"("status": "in_progress", "proof_paths": null)"),
       "invalid type: null, expected a sequence"},
      {edit(R"("status": "in_progress")", R"("status": "in_progress", "overwrite_class": "self_update")"),
       "unknown variant `self_update`, expected one of `SELF_UPDATE`, `STALE_SESSION_UPDATE`, `FOREIGN_OVERWRITE`, "
       "`MISSING_RECEIPT`"},
      {edit("2025-01-02T03:04:05Z", "yesterday"),
       R"(invalid value: string "yesterday", expected an RFC 3339 date-time)"},
      {edit(R"("out/WO-001.md")", R"("out\u0000x")"),
       R"(invalid value: string "out\u0000x", expected a path without NUL bytes)"},
      {edit(R"("status": "in_progress")",
            R"("status": "in_progress", "gate_verdict": {"stage": "save", "verdict": "allow", "reasons": []})"),
       "missing field `derived`"},
      {edit(R"("status": "in_progress")",
            R"("status": "in_progress", "gate_verdict": {"stage": "save", "verdict": "Allow", "reasons": []})"),
       "unknown variant `Allow`, expected one of `allow`, `deny`, `needs_agent_review`"},
  };
  // The streamed text shows which edited input gave the wrong message.
  for (const auto& c : cases) EXPECT_EQ(cause(read_receipt(c.text)), c.error) << c.text;
}

TEST(Receipt, GenericValuesSortTheirKeys) {
  // The generic form sorts keys by byte order at every level, including inside each reason and
  // inside derived.
  auto text = write_json(verdict_to_json(close_verdict()), false);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({"derived":{"artifact_exists":true,"has_empty_slots":true,"receipt_exists":false,)"
                   R"("required_fields_ok":false,"slots_filled":2,"slots_total":4,"state_transition_allowed":true,)"
                   R"("suggested_next_action":"deny","template_exists":true},"reasons":[{"code":"RECEIPT_MISSING",)"
                   R"("detail":"artifact receipt does not exist","level":"error"},{"code":"X","detail":"warned",)"
                   R"("level":"warn"}],"stage":"close","verdict":"deny"})");

  auto minimal = receipt_to_json(save_receipt());
  ASSERT_TRUE(minimal);
  // 13 plain members plus terminal_kind and status make the 15; the full receipt has all 27
  // members, and "agent_id" sorts first.
  EXPECT_EQ(minimal->size(), 15u);
  EXPECT_EQ(minimal->begin().key(), "agent_id");
  auto full = receipt_to_json(closed_receipt());
  ASSERT_TRUE(full);
  EXPECT_EQ(full->size(), 27u);
  // The verdict inside a receipt equals the verdict converted alone.
  EXPECT_EQ((*full)["gate_verdict"], verdict_to_json(close_verdict()));
  EXPECT_EQ((*full)["proof_paths"], Json::array({"proof/a.txt", "b"}));
}

TEST(Receipt, PathsThatCannotBeWritten) {
  ArtifactReceipt bad_doc = save_receipt();
  bad_doc.artifact_path = "out/\xFF.md";
  ArtifactReceipt bad_proof = closed_receipt();
  bad_proof.proof_paths.push_back("proof/\xC0\x80");
  ArtifactReceipt nul_proof = closed_receipt();
  nul_proof.proof_paths.push_back(Path(std::string("a\0b", 3)));
  // Both byte strings fail the UTF-8 check in either writer.
  for (const auto* r : {&bad_doc, &bad_proof}) {
    auto text = write_receipt(*r);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().outermost(), "path contains invalid UTF-8 characters");
    EXPECT_FALSE(receipt_to_json(*r));
  }
  auto text = write_receipt(nul_proof);
  ASSERT_FALSE(text);
  // A NUL byte inside an otherwise valid path gets its own message.
  EXPECT_EQ(text.error().outermost(), "path contains a NUL byte");
}

TEST(Receipt, SidecarPath) {
  // A trailing slash, a trailing "." and a doubled slash are normalized away. Where no file name
  // exists, as for "..", "/", "" and ".", "artifact" is used, and so is it for the non-UTF-8 name
  // in the last case.
  const std::pair<std::string, std::string> cases[] = {
      {"x.md", "x.md.receipt.json"},
      {"docs/WO-1.md", "docs/WO-1.md.receipt.json"},
      {"/abs/doc.md", "/abs/doc.md.receipt.json"},
      {"/doc.md", "/doc.md.receipt.json"},
      {"./doc.md", "./doc.md.receipt.json"},
      {"out/doc.md/", "out/doc.md.receipt.json"},
      {"out/doc.md/.", "out/doc.md.receipt.json"},
      {"out//doc.md", "out/doc.md.receipt.json"},
      {"out/..", "out/../artifact.receipt.json"},
      {"out/../", "out/../artifact.receipt.json"},
      {"/", "/artifact.receipt.json"},
      {"", "artifact.receipt.json"},
      {".", "./artifact.receipt.json"},
      {"dir/\xFF.md", "dir/artifact.receipt.json"},
  };
  for (const auto& [doc, want] : cases) EXPECT_EQ(ArtifactReceipt::sidecar_path(doc).native(), want) << doc;
}

TEST(Receipt, Labels) {
  // label gives the display name and json_name the wire name, so the two differ in case and
  // separators.
  EXPECT_EQ(label(GateDecision::NeedsAgentReview), "NeedsAgentReview");
  EXPECT_EQ(label(TerminalKind::Escalation), "Escalation");
  EXPECT_EQ(json_name(GateDecision::NeedsAgentReview), "needs_agent_review");
  EXPECT_EQ(json_name(OverwriteClass::MissingReceipt), "MISSING_RECEIPT");
}

}  // namespace
}  // namespace tevo_core

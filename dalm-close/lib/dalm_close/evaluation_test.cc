// The close evaluation against a real database file and documents on disk.
#include "dalm_close/evaluation.h"

#include "testing/gate_reason_codes.h"
#include "testing/testing.h"
#include "tevo_core/close_gate.h"
#include "tevo_db/artifacts.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace dalm_close {
namespace {

using tevo_core::GateDecision;
using tevo_testing::write_file;
namespace fs = std::filesystem;

// Each test gets a fresh temporary directory with a database file opened in it, and `doc` is an
// absolute path under it that no file backs until a test writes one. Members are initialised in
// declaration order, so `tmp` must stay declared before `db` and `doc`, which both build on it.
class CloseEvaluationTest : public ::testing::Test {
 protected:
  tevo_testing::TempDir tmp;
  TevoDb db = TevoDb::open(tmp / "state.db").value();
  Path doc = tmp / "docs/WO-001.md";

  // A receipt as a save leaves it: id WO-001 and 3 of 4 slots filled. It has no closed_at, so
  // evaluate_close_request counts it as not closed even though its status reads complete.
  static tevo_core::ArtifactReceipt saved(const Path& path) {
    tevo_core::ArtifactReceipt r;
    r.artifact_id = "WO-001";
    r.artifact_path = path;
    r.doc_type = "wo";
    r.title = "T";
    r.schema_version = "1";
    r.tool_version = "0.1.0";
    r.slots_total = 4;
    r.slots_filled = 3;
    r.agent_id = "agent";
    r.session_id = "session-0001";
    r.status = "complete";  // a save may say complete; only closed_at means closed
    return r;
  }

  // The receipt lands beside its own artifact_path, not necessarily beside `doc`, so a receipt
  // saved for another path is written next to that path.
  void put_receipt(const tevo_core::ArtifactReceipt& r) {
    write_file(ArtifactReceipt::sidecar_path(r.artifact_path), tevo_core::write_receipt(r).value());
  }

  // A Done close of `doc` by path with summary "ok" and no id. Proofs keep the order given, which
  // matters because the earlier-close comparison matches them index by index.
  CloseRequest done_by_path(std::vector<Path> proofs = {}) {
    CloseRequest q;
    q.terminal_kind = TerminalKind::Done;
    q.summary = "ok";
    q.proof_paths = std::move(proofs);
    q.artifact_path = doc;
    return q;
  }
};

// Only the three exact spellings parse. Each refused input, the empty one included, yields exactly
// one message that quotes the text unchanged.
TEST(ParseTerminalKind, ExactNamesOnly) {
  EXPECT_EQ(parse_terminal_kind("done"), TerminalKind::Done);
  EXPECT_EQ(parse_terminal_kind("blocked"), TerminalKind::Blocked);
  EXPECT_EQ(parse_terminal_kind("escalation"), TerminalKind::Escalation);
  for (const char* bad : {"none", "Done", " done", "done ", ""}) {
    auto r = parse_terminal_kind(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().msgs, std::vector<std::string>{std::string("invalid terminal kind '") + bad +
                                                       "': expected done, blocked, or escalation"});
  }
}

// With no receipt and no row, settle_by_path falls back to the file stem. Only the last extension
// is dropped ("notes.tar.gz" gives "notes.tar"), a leading dot stays part of the stem, a path with
// no stem gives "artifact", and a stem that is not valid UTF-8 is replaced by "artifact".
TEST_F(CloseEvaluationTest, ByPathWithoutRowTakesTheFileStem) {
  struct Case {
    Path path;
    std::string id;
  } cases[] = {{"docs/WO-001.md", "WO-001"},
               {"docs/notes.tar.gz", "notes.tar"},
               {"docs/.hidden", ".hidden"},
               {"docs/..", "artifact"},
               {"docs/\xff.md", "artifact"}};
  for (const auto& c : cases) {
    CloseRequest q = done_by_path();
    q.artifact_path = c.path;
    // No folder is passed, so the files are reached by path through a default LockedFolder.
    auto t = resolve_target(db, q);
    ASSERT_TRUE(t) << t.error().chain();
    EXPECT_EQ(t->artifact_id, c.id) << c.path;
    EXPECT_EQ(t->artifact_path, c.path);
    EXPECT_EQ(t->registry_session_id, std::nullopt);
    EXPECT_FALSE(t->existing_receipt);
    EXPECT_FALSE(t->artifact_exists);
  }
}

TEST_F(CloseEvaluationTest, RegistryRowsGiveIdPathAndSession) {
  // A row for WO-7 at `doc` with session sess-1.
  tevo_db::ArtifactRecord rec{"WO-7",       "wo", "created", std::nullopt, doc,      std::nullopt,
                              std::nullopt, 0,    0,         "agent",      "sess-1", std::nullopt};
  ASSERT_TRUE(tevo_db::upsert_artifact(db, rec));
  // register_artifact stores no session, so lookups of WO-8 give a session of none.
  ASSERT_TRUE(tevo_db::register_artifact(db, "agent", "WO-8", "wo", "docs/rel.md"));  // NULL session, relative path

  CloseRequest by_id = done_by_path();
  by_id.artifact_id = "WO-7";
  // An id wins over a path: this path is never read, and the document comes from the row's
  // file_path instead.
  by_id.artifact_path = "ignored/when/an/id/is/given.md";
  auto t = resolve_target(db, by_id);
  ASSERT_TRUE(t) << t.error().chain();
  EXPECT_EQ(t->artifact_id, "WO-7");
  EXPECT_EQ(t->artifact_path, doc);
  EXPECT_EQ(t->receipt_path, tmp / "docs/WO-001.md.receipt.json");
  EXPECT_EQ(t->registry_session_id, "sess-1");

  // By path, with no receipt beside `doc`, the registry row whose stored path equals doc's text
  // gives both the id and the session.
  CloseRequest by_path = done_by_path();
  t = resolve_target(db, by_path);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->artifact_id, "WO-7");
  EXPECT_EQ(t->registry_session_id, "sess-1");

  // the stored path is compared as plain text: ./docs/rel.md is another path
  by_path.artifact_path = "docs/rel.md";
  EXPECT_EQ(resolve_target(db, by_path)->artifact_id, "WO-8");
  EXPECT_EQ(resolve_target(db, by_path)->registry_session_id, std::nullopt);
  by_path.artifact_path = "./docs/rel.md";
  EXPECT_EQ(resolve_target(db, by_path)->artifact_id, "rel");

  CloseRequest unknown = done_by_path();
  unknown.artifact_id = "WO-9";
  // By id, a missing row is an error; the file-stem fallback applies only to a close by path.
  write_file(tmp / "WO-9.md", "a document of that name does not help\n");
  EXPECT_EQ(resolve_target(db, unknown).error().msgs,
            std::vector<std::string>{"artifact 'WO-9' not found in registry"});
}

// One document keeps one row: a spelling of its path that no row holds finds the
// artifact through the receipt beside it, and that artifact's row (its session).
TEST_F(CloseEvaluationTest, ByPathWithoutRowTakesTheReceiptsArtifact) {
  // The receipt records the relative spelling while the row holds the same text, and neither
  // matches the absolute spellings tried below.
  tevo_core::ArtifactReceipt r = saved("docs/WO-001.md");  // the save's own spelling
  r.artifact_id = "AR-7";
  write_file(ArtifactReceipt::sidecar_path(doc), tevo_core::write_receipt(r).value());
  ASSERT_TRUE(tevo_db::upsert_artifact(db, {"AR-7", "wo", "created", std::nullopt, "docs/WO-001.md", std::nullopt,
                                            std::nullopt, 0, 0, "agent", "sess-7", std::nullopt}));
  // Both spellings reach the same sidecar. The receipt found there settles the id (AR-7), and a
  // lookup by that id gives sess-7, while artifact_path stays exactly as it was spelled.
  for (const Path& spelled : {tmp / "./docs/WO-001.md", tmp / "docs//WO-001.md"}) {
    CloseRequest q = done_by_path();
    q.artifact_path = spelled;
    auto t = resolve_target(db, q);
    ASSERT_TRUE(t) << t.error().chain();
    EXPECT_EQ(t->artifact_id, "AR-7") << spelled;
    EXPECT_EQ(t->registry_session_id, "sess-7") << spelled;
    EXPECT_EQ(t->artifact_path, spelled);
  }
  // settle_by_receipt treats a missing row as no error: the id stays the receipt's and the session
  // becomes none.
  ASSERT_TRUE(tevo_db::delete_artifact(db, "AR-7"));  // the receipt's id without a row
  auto t = resolve_target(db, done_by_path());
  ASSERT_TRUE(t);
  EXPECT_EQ(t->artifact_id, "AR-7");
  EXPECT_EQ(t->registry_session_id, std::nullopt);
}

// Two rows name one document (a save under one id, then one under another over it):
// the receipt beside it settles the artifact, by path and by id, with its own row's
// session; the row of the path's text and the row given count for nothing then.
TEST_F(CloseEvaluationTest, TheReceiptSettlesTheArtifactOverRowsNamingThePath) {
  tevo_core::ArtifactReceipt r = saved(doc);
  r.artifact_id = "AR-9";
  put_receipt(r);
  // Both rows hold doc's path. The receipt names AR-9, so the id WO-001 given below differs from
  // it and is overridden.
  for (const auto& [id, session] : {std::pair{"WO-001", "sess-1"}, std::pair{"AR-9", "sess-9"}})
    ASSERT_TRUE(tevo_db::upsert_artifact(db, {id, "wo", "created", std::nullopt, doc, std::nullopt, std::nullopt, 0, 0,
                                              "agent", session, std::nullopt}));
  CloseRequest by_id = done_by_path();
  by_id.artifact_id = "WO-001";
  // By path, a receipt present means settle_by_receipt runs. By id, it runs because the receipt's
  // id differs from the row's, so both requests end on AR-9 and its session.
  for (const CloseRequest& q : {done_by_path(), by_id}) {
    auto t = resolve_target(db, q);
    ASSERT_TRUE(t) << t.error().chain();
    EXPECT_EQ(t->artifact_id, "AR-9") << q.artifact_id.has_value();
    EXPECT_EQ(t->registry_session_id, "sess-9") << q.artifact_id.has_value();
    EXPECT_EQ(t->artifact_path, doc);
  }
  ASSERT_TRUE(tevo_db::delete_artifact(db, "AR-9"));  // the receipt's id without a row is no error
  auto t = resolve_target(db, by_id);
  ASSERT_TRUE(t) << t.error().chain();
  EXPECT_EQ(t->artifact_id, "AR-9");
  EXPECT_EQ(t->registry_session_id, std::nullopt);
  // without a receipt the id given is the artifact, and the path's row by path
  std::filesystem::remove(ArtifactReceipt::sidecar_path(doc));
  // With the receipt gone, the id given stands, and the lookup by path also returns WO-001 here.
  EXPECT_EQ(resolve_target(db, by_id)->artifact_id, "WO-001");
  EXPECT_EQ(resolve_target(db, done_by_path())->artifact_id, "WO-001");
}

// While a save is unfinished beside the document (its pending copy and its spare both
// there), the spare stands for the receipt, as if that save were rolled back.
TEST_F(CloseEvaluationTest, TheSpareOfAnUnfinishedSaveStandsForTheReceipt) {
  // The two receipts differ only in title, so the title read shows which of them stood for the
  // receipt.
  tevo_core::ArtifactReceipt before = saved(doc);
  before.title = "before the cut-short save";
  tevo_core::ArtifactReceipt after = saved(doc);
  after.title = "the cut-short save's";
  put_receipt(after);
  const Path spare = tmp / "docs/.WO-001.md.receipt~", pending = tmp / "docs/.WO-001.md.new~";
  struct Case {
    const char* name;
    std::optional<std::string> spare;  // none: no spare
    bool pending;
    std::optional<std::string> title;  // of the receipt read; none: no receipt
  };
  // The spare is read only while the pending copy is also present. An empty spare then means no
  // receipt at all, and either leftover alone leaves the sidecar as the receipt.
  const Case cases[] = {
      {"nothing left over", std::nullopt, false, after.title},
      {"an unfinished save", tevo_core::write_receipt(before).value(), true, before.title},
      {"an unfinished first save", "", true, std::nullopt},
      {"a spare alone: its save finished", tevo_core::write_receipt(before).value(), false, after.title},
      {"a pending copy alone", std::nullopt, true, after.title},
  };
  for (const auto& c : cases) {
    fs::remove(spare);
    fs::remove(pending);
    if (c.spare) write_file(spare, *c.spare);
    if (c.pending) write_file(pending, "the cut-short save's document\n");
    auto t = resolve_target(db, done_by_path());
    ASSERT_TRUE(t) << c.name << t.error().chain();
    EXPECT_EQ(t->existing_receipt ? std::optional(t->existing_receipt->title) : std::nullopt, c.title) << c.name;
    // The evaluation only reads; the sidecar survives every case.
    EXPECT_TRUE(fs::exists(tmp / "docs/WO-001.md.receipt.json")) << c.name;  // read, never changed
  }
  fs::remove(spare);
  // The pending copy from the last case is still present, so only the link's kind keeps it from
  // being read as the spare.
  fs::create_symlink(ArtifactReceipt::sidecar_path(doc), spare);  // a link at the spare's name is no spare
  EXPECT_EQ(resolve_target(db, done_by_path())->existing_receipt->title, after.title);
}

TEST_F(CloseEvaluationTest, QueryFailuresNameTheIdOrPath) {
  // With the table renamed, every registry lookup fails. By path, the message names the path's
  // display text.
  ASSERT_TRUE(db.exec("ALTER TABLE artifact_registry RENAME TO gone"));
  CloseRequest q = done_by_path();
  q.artifact_path = "docs/a.md";
  EXPECT_EQ(
      resolve_target(db, q).error().msgs,
      std::vector<std::string>{"failed to query artifact 'docs/a.md' from registry: no such table: artifact_registry"});
  // With an id set, the lookup by id runs first and its failure names the id.
  q.artifact_id = "A";
  EXPECT_EQ(resolve_target(db, q).error().outermost(),
            "failed to query artifact 'A' from registry: no such table: artifact_registry");
}

TEST_F(CloseEvaluationTest, NonTextRegistryColumnsAreQueryFailures) {
  // Row N has a NULL file_path and row S has a blob session_id. Each is reported as a query
  // failure naming the id, not read as a missing row.
  ASSERT_TRUE(
      db.exec("INSERT INTO artifact_registry (id, type, file_path) VALUES ('N', 'wo', NULL);"
              "INSERT INTO artifact_registry (id, type, file_path, session_id) VALUES ('S', 'wo', 'x', x'07')"));
  for (const char* id : {"N", "S"}) {
    CloseRequest q = done_by_path();
    q.artifact_id = id;
    auto t = resolve_target(db, q);
    ASSERT_FALSE(t) << id;
    EXPECT_TRUE(t.error().outermost().starts_with(std::string("failed to query artifact '") + id + "' from registry: "))
        << t.error().outermost();
  }
}

TEST_F(CloseEvaluationTest, ReceiptAndDocumentReadFailures) {
  const Path receipt = ArtifactReceipt::sidecar_path(doc);
  // "{}" does not parse as a receipt, and the document is a directory. The receipt is read before
  // the document, so only the parse failure is reported, as a single message.
  write_file(receipt, "{}");
  fs::create_directories(doc);  // the document is unreadable too: the receipt is reported first
  auto t = resolve_target(db, done_by_path());
  ASSERT_FALSE(t);
  EXPECT_TRUE(t.error().outermost().starts_with("failed to parse receipt '" + receipt.string() + "': "))
      << t.error().outermost();
  EXPECT_EQ(t.error().msgs.size(), 1u);

  fs::remove(receipt);
  // A directory where the receipt should be is a read error, not an absent receipt.
  fs::create_directories(receipt);
  EXPECT_EQ(resolve_target(db, done_by_path()).error().outermost(),
            "failed to read receipt '" + receipt.string() + "': Is a directory");

  fs::remove(receipt);
  // With a valid receipt in place, the document read runs next and fails on the directory.
  put_receipt(saved(doc));
  EXPECT_EQ(resolve_target(db, done_by_path()).error().outermost(),
            "failed to read artifact '" + doc.string() + "': Is a directory");
  fs::remove(doc);
  // A document that is not valid UTF-8 fails in read_regular_text, before any slot is counted.
  write_file(doc, "\xff\n");
  EXPECT_EQ(resolve_target(db, done_by_path()).error().outermost(),
            "failed to read artifact '" + doc.string() + "': stream did not contain valid UTF-8");
}

TEST_F(CloseEvaluationTest, SlotCountsFromTheDocumentOrTheReceipt) {
  // With no document, the counts are copied from the receipt: 4 total and 3 filled.
  put_receipt(saved(doc));
  // no document: the receipt's counts
  auto t = resolve_target(db, done_by_path());
  ASSERT_TRUE(t);
  EXPECT_FALSE(t->artifact_exists);
  EXPECT_EQ(t->slots_total, 4u);
  EXPECT_EQ(t->slots_filled, 3u);

  // A marker inside a fenced code block is not counted, so the document's own counts of 0 and 0
  // replace the receipt's.
  write_file(doc, "```\n{{AGENT:a}}\n```\n");
  t = resolve_target(db, done_by_path());
  EXPECT_EQ(t->slots_total, 0u);
  EXPECT_EQ(t->slots_filled, 0u);

  // every marker waits: the envelope a and d still hold their own, b and c have no envelope
  write_file(doc,
             "<!-- TEVO:SLOT a START -->\n{{AGENT:a}}\n<!-- TEVO:SLOT a END -->\n"
             "{{AGENT:b}}\n{{AGENT:c}} and {{AGENT:c}}\n"
             "<!-- TEVO:SLOT d START -->\n{{AGENT:d}}\ntext\n<!-- TEVO:SLOT d END -->\n");
  t = resolve_target(db, done_by_path());
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->artifact_exists);
  EXPECT_EQ(t->slots_total, 5u);
  EXPECT_EQ(t->slots_filled, 0u);

  // a marker whose envelope elsewhere was filled no longer waits
  write_file(doc, "see {{AGENT:a}}\n<!-- TEVO:SLOT a START -->\ntext\n<!-- TEVO:SLOT a END -->\n{{AGENT:b}}\n");
  t = resolve_target(db, done_by_path());
  EXPECT_EQ(t->slots_total, 2u);
  EXPECT_EQ(t->slots_filled, 1u);
}

TEST_F(CloseEvaluationTest, EarlierCloseIsComparedFieldByField) {
  // The proof files exist, and the receipt records a closed Done with summary "ok" and proofs a
  // then b.
  write_file(doc, "done\n");
  write_file(tmp / "a", "");
  write_file(tmp / "b", "");
  auto closed = saved(doc);
  closed.closed_at = tevo_core::now_utc();
  closed.terminal_kind = TerminalKind::Done;
  closed.close_summary = "ok";
  closed.proof_paths = {tmp / "a", tmp / "b"};
  put_receipt(closed);

  struct Case {
    const char* name;
    std::function<void(CloseRequest&)> change;
    bool same;
  } cases[] = {
      {"identical", [](CloseRequest&) {}, true},
      {"equal paths written otherwise",
       [&](CloseRequest& q) {
         // same_paths compares paths component by component, so a doubled slash, a "./" step and a
         // trailing slash still match.
         q.proof_paths = {tmp.path().string() + "//a", tmp / "./b/"};
       },
       true},
      {"other order",
       [&](CloseRequest& q) {
         // The same proofs in another order differ, since the comparison runs index by index.
         q.proof_paths = {tmp / "b", tmp / "a"};
       },
       false},
      {"trailing blank", [](CloseRequest& q) { q.summary = "ok "; }, false},
      {"added target", [](CloseRequest& q) { q.target = "lead"; }, false},
      {"empty blocker reason", [](CloseRequest& q) { q.blocker_reason = ""; }, false},
      {"other kind", [](CloseRequest& q) { q.terminal_kind = TerminalKind::Blocked; }, false},
  };
  for (const auto& c : cases) {
    CloseRequest q = done_by_path({tmp / "a", tmp / "b"});
    c.change(q);
    auto e = evaluate_close_request(db, q);
    ASSERT_TRUE(e) << c.name;
    EXPECT_TRUE(e->already_closed) << c.name;
    EXPECT_EQ(e->same_request, c.same) << c.name;
    // When the close differs from the recorded one, the gate's last reason is ALREADY_CLOSED; an
    // identical close carries no such last reason.
    const bool denied_as_closed = !e->verdict.reasons.empty() && e->verdict.reasons.back().code == "ALREADY_CLOSED";
    EXPECT_EQ(denied_as_closed, !c.same) << c.name;
  }

  // a receipt that says complete without a close instant is not closed
  put_receipt(saved(doc));
  auto e = evaluate_close_request(db, done_by_path({tmp / "a"}));
  ASSERT_TRUE(e);
  EXPECT_FALSE(e->already_closed);
  EXPECT_FALSE(e->same_request);
}

TEST_F(CloseEvaluationTest, GateSeesWhatWasFound) {
  // With nothing on disk and an empty registry, the gate is denied with exactly these three
  // reasons, in this order.
  auto e = evaluate_close_request(db, done_by_path({tmp / "missing-proof"}));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->verdict.verdict, GateDecision::Deny);
  EXPECT_EQ(tevo_testing::reason_codes(e->verdict),
            (std::vector<std::string>{"ARTIFACT_MISSING", "RECEIPT_MISSING", "PROOF_PATH_MISSING"}));

  // A filled envelope, a receipt and an existing proof give Allow, and the verdict's derived
  // values mirror what resolve_target found.
  write_file(doc, "<!-- TEVO:SLOT a START -->\nfilled\n<!-- TEVO:SLOT a END -->\n");
  put_receipt(saved(doc));
  write_file(tmp / "proof.txt", "");
  e = evaluate_close_request(db, done_by_path({tmp / "proof.txt"}));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->verdict.verdict, GateDecision::Allow) << tevo_core::gate_summary(e->verdict);
  EXPECT_EQ(e->verdict.derived.slots_total, 1u);  // a filled envelope is a slot
  EXPECT_EQ(e->verdict.derived.slots_filled, 1u);
  EXPECT_EQ(e->verdict.derived.receipt_exists, true);

  // the same envelope blanked again waits for text: a done close is denied
  write_file(doc, "<!-- TEVO:SLOT a START -->\n\n<!-- TEVO:SLOT a END -->\n");
  e = evaluate_close_request(db, done_by_path({tmp / "proof.txt"}));
  ASSERT_TRUE(e);
  EXPECT_EQ(tevo_testing::reason_codes(e->verdict), std::vector<std::string>{"EMPTY_SLOTS_PRESENT"});
  EXPECT_TRUE(e->verdict.derived.has_empty_slots);
}

}  // namespace
}  // namespace dalm_close

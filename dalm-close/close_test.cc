// dalm-close run as a program against documents, receipts and a real database file.
#include "testing/artifact_fixture.h"
#include "tevo_core/clock.h"

#include <fmt/format.h>

namespace dalm_close {
namespace {

using nlohmann::json;
using tevo_testing::read_file;
using tevo_testing::write_file;
using Words = std::vector<std::string>;
namespace fs = std::filesystem;

class CloseE2E : public tevo_testing::ArtifactE2E {
 protected:
  void SetUp() override {
    ArtifactE2E::SetUp();
    write_file(work / "proof/log.txt", "passed\n");
  }
  tevo_testing::RunResult close(const Words& args) { return run_program("dalm-close", args); }
  static Words with_json(Words args) {
    args.push_back("--json");
    return args;
  }

  // A registry that refuses to change a row, until the trigger "refuse" is dropped.
  void refuse_row_updates() {
    exec_sql(
        "CREATE TRIGGER refuse BEFORE UPDATE ON artifact_registry "
        "BEGIN SELECT RAISE(ABORT, 'registry is read-only'); END");
  }

  static Words done(const std::string& id, const Words& more = {}) {
    Words w{"--artifact-id", id, "--terminal-kind", "done", "--summary", "shipped", "--proof-path", "proof/log.txt"};
    w.insert(w.end(), more.begin(), more.end());
    return w;
  }
};

TEST_F(CloseE2E, DoneCloseMergesTheReceiptAndCompletesTheRow) {
  auto receipt = saved_receipt("WO-001", "docs/WO-001.md");
  receipt.parent_id = "WO-000";  // not in the registry: the row's parent stays NULL
  save_document(receipt, "# WO-001\n");
  auto parent = saved_receipt("WO-002", "docs/WO-002.md");
  parent.parent_id = "WO-001";
  save_document(parent, "# WO-002\n");
  const std::string doc_before = read_file(work / "docs/WO-001.md");

  auto r = close(done("WO-001"));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Closed WO-001 as done\n  [receipt] docs/WO-001.md.receipt.json -> update\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(work / "docs/WO-001.md"), doc_before);

  auto merged = tevo_core::read_receipt(receipt_text("docs/WO-001.md"));
  ASSERT_TRUE(merged) << receipt_text("docs/WO-001.md");
  EXPECT_EQ(merged->status, "complete");
  EXPECT_EQ(merged->terminal_kind, tevo_core::TerminalKind::Done);
  EXPECT_EQ(merged->close_summary, "shipped");
  EXPECT_EQ(merged->proof_paths, std::vector<tevo_core::Path>{"proof/log.txt"});
  EXPECT_TRUE(merged->closed_at);
  ASSERT_TRUE(merged->gate_verdict);
  EXPECT_EQ(merged->parent_id, "WO-000");
  EXPECT_EQ(merged->saved_at, receipt.saved_at);
  EXPECT_NE(receipt_text("docs/WO-001.md").back(), '\n');

  ASSERT_EQ(close(done("WO-002")).exit_code, 0);
  EXPECT_EQ(rows("SELECT id, type, status, title, file_path, schema_version, tool_version, slots_total, slots_filled, "
                 "agent_id, session_id, parent_id FROM artifact_registry ORDER BY id",
                 12),
            (Words{"WO-001\twork_order\tcomplete\tTitle of WO-001\tdocs/WO-001.md\t1.0\t0.1.0\t0\t0\tagent-a\t"
                   "11111111-2222-3333-4444-555555555555\tNULL",
                   "WO-002\twork_order\tcomplete\tTitle of WO-002\tdocs/WO-002.md\t1.0\t0.1.0\t0\t0\tagent-a\t"
                   "11111111-2222-3333-4444-555555555555\tWO-001"}));
  EXPECT_EQ(rows("SELECT tool, command, exit_code, output_path, dry_run, session_id FROM execution_log", 6),
            (Words{"dalm-close\tclose\t0\tdocs/WO-001.md\t0\t11111111-2222-3333-4444-555555555555",
                   "dalm-close\tclose\t0\tdocs/WO-002.md\t0\t11111111-2222-3333-4444-555555555555"}));
  auto log = jsonl();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["tool"], "dalm-close");
  EXPECT_EQ(log[0]["args"], json(done("WO-001")));
  EXPECT_EQ(log[0]["output_path"], "docs/WO-001.md");
  EXPECT_EQ(log[0]["dry_run"], false);
}

TEST_F(CloseE2E, CompletedCloseDataInJson) {
  save_document(saved_receipt("WO-001", "docs/WO-001.md"),
                "<!-- TEVO:SLOT a START -->\nfilled\n<!-- TEVO:SLOT a END -->\n");
  auto r = close(done("WO-001", {"--proof-path", "proof//log.txt", "--json"}));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto o = outcome(r);
  EXPECT_EQ(o["status"], "applied");
  EXPECT_EQ(o["changes"],
            json::parse(R"([{"kind":"receipt","target":"docs/WO-001.md.receipt.json","action":"update"}])"));
  Words keys;
  for (auto& [k, v] : o["data"].items()) keys.push_back(k);
  EXPECT_EQ(keys, (Words{"artifact_id", "artifact_path", "closed_at", "dry_run", "gate", "proof_paths", "receipt_path",
                         "slots_filled", "slots_total", "summary", "terminal_kind"}));
  EXPECT_EQ(o["data"]["proof_paths"], json({"proof/log.txt", "proof//log.txt"}));
  EXPECT_EQ(o["data"]["gate"]["verdict"], "allow");
  // the data's instant, with a numeric zero offset, is the receipt's
  const std::string at = o["data"]["closed_at"];
  ASSERT_TRUE(at.ends_with("+00:00")) << at;
  auto merged = tevo_core::read_receipt(receipt_text("docs/WO-001.md"));
  EXPECT_EQ(tevo_core::parse_rfc3339(at).value(), merged->closed_at.value());
}

TEST_F(CloseE2E, RepeatIsANoopAndAnyDifferenceIsDenied) {
  save_document(saved_receipt("WO-001", "docs/WO-001.md"), "# doc\n");
  ASSERT_EQ(close(done("WO-001")).exit_code, 0);
  const std::string closed = receipt_text("docs/WO-001.md");
  const auto registry = rows("SELECT * FROM artifact_registry", 14);

  for (const Words& extra : {Words{}, Words{"--dry-run"}}) {
    auto r = close(done("WO-001", extra));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "close noop: WO-001 already has identical terminal data\n");
    auto o = outcome(close(done("WO-001", {"--json"})));
    EXPECT_EQ(o["status"], "noop");
    EXPECT_EQ(o["data"]["dry_run"], false);
  }
  EXPECT_EQ(receipt_text("docs/WO-001.md"), closed);
  EXPECT_EQ(rows("SELECT * FROM artifact_registry", 14), registry);
  // every noop is recorded as "close", without the dry-run flag
  EXPECT_EQ(rows("SELECT command, exit_code, dry_run FROM execution_log WHERE id > 1", 3),
            (Words{"close\t0\t0", "close\t0\t0", "close\t0\t0", "close\t0\t0"}));

  for (const Words& other : {Words{"--artifact-id", "WO-001", "--terminal-kind", "done", "--summary", "shipped!",
                                   "--proof-path", "proof/log.txt"},
                             done("WO-001", {"--target", "lead"}), done("WO-001", {"--proof-path", "proof/log.txt"})}) {
    auto r = close(other);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "close denied for WO-001: artifact is already closed with different terminal data\n");
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(receipt_text("docs/WO-001.md"), closed);
}

TEST_F(CloseE2E, DenialsAreFailedOutcomesWithTheGateAndAreRecorded) {
  save_document(saved_receipt("WO-001", "docs/WO-001.md"), "# doc\n");
  const std::string before = receipt_text("docs/WO-001.md");
  struct Case {
    Words args;
    std::string summary;
  } cases[] = {
      {{"--artifact-id", "WO-001", "--terminal-kind", "done", "--summary", "s"},
       "done close requires at least one proof path"},
      {done("WO-001", {"--proof-path", "proof/none.txt"}), "proof path does not exist: proof/none.txt"},
      {{"--artifact-id", "WO-001", "--terminal-kind", "done", "--summary", " \t", "--proof-path", "proof/log.txt"},
       "summary is required for terminal close"},
      {{"--artifact-id", "WO-001", "--terminal-kind", "blocked", "--summary", "s", "--blocker-reason", ""},
       "blocked close requires blocker_reason"},
      {{"--artifact-id", "WO-001", "--terminal-kind", "escalation", "--summary", "s", "--decision-needed", "which"},
       "escalation close requires target"},
  };
  for (const auto& c : cases) {
    auto r = close(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.summary;
    EXPECT_EQ(r.out, "close denied for WO-001: " + c.summary + "\n");
    EXPECT_EQ(r.err, "");
  }
  Words args = cases[0].args;
  args.insert(args.end(), {"--dry-run", "--json"});
  auto r = close(args);
  EXPECT_EQ(r.exit_code, 1);
  auto o = outcome(r);
  EXPECT_EQ(o["status"], "failed");
  EXPECT_EQ(o["data"]["gate"]["reasons"][0]["code"], "PROOF_PATHS_REQUIRED");
  EXPECT_EQ(o["data"].size(), 1u);
  EXPECT_EQ(receipt_text("docs/WO-001.md"), before);
  auto logged = rows("SELECT command, exit_code, dry_run, session_id FROM execution_log", 4);
  ASSERT_EQ(logged.size(), 6u);
  EXPECT_EQ(logged[0], "close\t1\t0\t11111111-2222-3333-4444-555555555555");
  EXPECT_EQ(logged[5], "close\t1\t1\t11111111-2222-3333-4444-555555555555");
}

// An agent that blanks a filled envelope leaves a slot empty: a done close is denied,
// as for a marker still waiting, and the document's true counts are reported.
TEST_F(CloseE2E, ADoneCloseOfADocumentWithABlankedEnvelopeIsDenied) {
  save_document(saved_receipt("WO-001", "docs/WO-001.md"),
                "<!-- TEVO:SLOT a START -->\nDone.\n<!-- TEVO:SLOT a END -->\n"
                "<!-- TEVO:SLOT b START -->\n\n<!-- TEVO:SLOT b END -->\n");
  const std::string before = receipt_text("docs/WO-001.md");
  auto r = close(done("WO-001", {"--json"}));
  EXPECT_EQ(r.exit_code, 1);
  auto o = outcome(r);
  EXPECT_EQ(o["summary"], "close denied for WO-001: done close does not allow empty slots");
  EXPECT_EQ(o["data"]["gate"]["reasons"][0]["code"], "EMPTY_SLOTS_PRESENT");
  EXPECT_EQ(o["data"]["gate"]["derived"]["slots_total"], 2);
  EXPECT_EQ(o["data"]["gate"]["derived"]["slots_filled"], 1);
  EXPECT_EQ(o["data"]["gate"]["derived"]["has_empty_slots"], true);
  EXPECT_EQ(receipt_text("docs/WO-001.md"), before);
  EXPECT_EQ(rows("SELECT status FROM artifact_registry", 1), Words{"created"});
}

TEST_F(CloseE2E, FailuresBeforeTheGateAreNotRecorded) {
  save_document(saved_receipt("WO-001", "docs/WO-001.md"), "# doc\n");
  write_file(work / "bad.toml", "[paths\n");
  write_file(work / "file", "");
  write_file(work / "dbfile.toml", "[paths]\ndb = \"" + (work / "file/state.db").string() + "\"\n");
  write_file(work / "docs/bad.md", "# bad\n");
  write_file(work / "docs/bad.md.receipt.json", R"({"artifact_id": "bad"})");
  struct Case {
    Words args;
    std::string out, err;
  } cases[] = {
      {{"--artifact-id", "WO-001", "--terminal-kind", "Done", "--summary", "s"}, "", ""},
      {{"--artifact-id", "WO-001", "--terminal-kind", " done", "--summary", "s"}, "", ""},
      {{"--artifact-id", "WO-001", "--terminal-kind", "none", "--summary", "s"}, "", ""},
      {done("WO-404"), "", "error: artifact 'WO-404' not found in registry\n"},
      {{"--artifact-path", "docs/bad.md", "--terminal-kind", "done", "--summary", "s"}, "", ""},
      {{"--config", "bad.toml", "--artifact-id", "WO-001", "--terminal-kind", "done", "--summary", "s"},
       "config error: parsing config TOML from bad.toml\n",
       "error: parsing config TOML from bad.toml\n"},
      {{"--config", "dbfile.toml", "--artifact-id", "WO-001", "--terminal-kind", "done", "--summary", "s"},
       "database error: creating database directory " + (work / "file").string() + "\n",
       "error: creating database directory " + (work / "file").string() + "\n"},
  };
  for (const auto& c : cases) {
    auto r = close(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.args[3];
    EXPECT_EQ(r.out, c.out) << c.args[3];
    EXPECT_EQ(r.err, c.err) << c.args[3];
  }
  // a receipt that does not parse names itself under --json too, without an outcome
  auto r = close({"--json", "--artifact-path", "docs/bad.md", "--terminal-kind", "done", "--summary", "s"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(rows("SELECT count(*) FROM execution_log", 1), Words{"0"});
  EXPECT_FALSE(fs::exists(state / "logs/execution.jsonl"));
}

// A document too large to count its slots within the memory there is ends the close
// as an unreadable document ("failed to read artifact '{}': Cannot allocate memory",
// an evaluation error, without an outcome), never in an abort; nothing changes.
TEST_F(CloseE2E, RunningOutOfMemoryEndsAsAnUnreadableDocument) {
  if (auto why = tevo_testing::memory_limit_unusable(); !why.empty()) GTEST_SKIP() << why;
  std::string markers;
  for (int i = 0; i < 400000; ++i) markers += "{{AGENT:s" + std::to_string(i) + "}}\n";
  save_document(saved_receipt("WO-001", "docs/WO-001.md"), markers);
  const std::string before = receipt_text("docs/WO-001.md");
  auto r = run_program_in_low_memory("dalm-close", {"--artifact-id", "WO-001", "--terminal-kind", "blocked",
                                                    "--summary", "s", "--blocker-reason", "b"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(receipt_text("docs/WO-001.md"), before);
  EXPECT_EQ(rows("SELECT status FROM artifact_registry", 1), Words{"created"});
  EXPECT_FALSE(fs::exists(state / "logs/execution.jsonl"));
}

TEST_F(CloseE2E, DryRunAndPlanChangeNothing) {
  save_document(saved_receipt("WO-001", "docs/WO-001.md"), "{{AGENT:a}}\n");
  const auto before = files();
  const auto registry = rows("SELECT * FROM artifact_registry", 14);

  auto dry = close({"--artifact-id", "WO-001", "--terminal-kind", "blocked", "--summary", "s", "--blocker-reason",
                    "waiting", "--dry-run", "--json"});
  ASSERT_EQ(dry.exit_code, 0) << dry.err;
  auto o = outcome(dry);
  EXPECT_EQ(o["status"], "planned");
  EXPECT_EQ(o["summary"], "dry-run: would close WO-001 as blocked");
  EXPECT_EQ(o["data"]["dry_run"], true);
  EXPECT_EQ(o["data"]["slots_total"], 1);
  EXPECT_EQ(o["data"]["slots_filled"], 0);
  EXPECT_EQ(rows("SELECT command, dry_run FROM execution_log", 2), Words{"close --dry-run\t1"});
  EXPECT_EQ(jsonl().at(0)["command"], "close --dry-run");

  // the plan is shown even for a close the gate would deny, and not recorded
  auto plan = close({"--artifact-id", "WO-001", "--terminal-kind", "done", "--summary", "s", "--proof-path", "a",
                     "--proof-path", "b", "--explain", "--dry-run"});
  ASSERT_EQ(plan.exit_code, 0) << plan.err;
  EXPECT_EQ(plan.out, "Execution plan for dalm-close\nExecution plan:\n  1. db_path: " + db_path.string() +
                          "\n  2. artifact_id: WO-001\n  3. artifact_path: docs/WO-001.md\n"
                          "  4. receipt_path: docs/WO-001.md.receipt.json\n  5. artifact_exists: true\n"
                          "  6. receipt_exists: true\n  7. terminal_kind: done\n  8. slots_total: 1\n"
                          "  9. slots_filled: 0\n  10. summary: s\n  11. proof_paths: a, b\n  12. dry_run: true\n"
                          "  13. tool_version: 0.1.0\n");
  // the proof paths joined by ", ", an empty one too
  auto empty = close({"--artifact-id", "WO-001", "--terminal-kind", "done", "--summary", "s", "--proof-path", "",
                      "--proof-path", "b", "--explain"});
  EXPECT_NE(empty.out.find("\n  11. proof_paths: , b\n"), std::string::npos) << empty.out;
  EXPECT_EQ(rows("SELECT count(*) FROM execution_log", 1), Words{"1"});
  EXPECT_EQ(files(), before);
  EXPECT_EQ(rows("SELECT * FROM artifact_registry", 14), registry);
}

// A path no row holds is the artifact its receipt names, whatever the file is called.
TEST_F(CloseE2E, ByPathWithoutRowRegistersTheReceiptsIdAndEveryKindCompletes) {
  save_document(saved_receipt("AR-3", "docs/AR-003.md"), "# ar\n", /*registered=*/false);
  save_document(saved_receipt("WO-004", "docs/WO-004.md"), "# wo\n");
  auto r = close({"--artifact-path", "docs/AR-003.md", "--terminal-kind", "escalation", "--summary", "s",
                  "--decision-needed", "budget", "--target", "lead"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Closed AR-3 as escalation\n  [receipt] docs/AR-003.md.receipt.json -> update\n");
  ASSERT_EQ(close({"--artifact-id", "WO-004", "--terminal-kind", "blocked", "--summary", "s", "--blocker-reason", "x"})
                .exit_code,
            0);
  EXPECT_EQ(rows("SELECT id, type, status, file_path FROM artifact_registry ORDER BY id", 4),
            (Words{"AR-3\twork_order\tcomplete\tdocs/AR-003.md", "WO-004\twork_order\tcomplete\tdocs/WO-004.md"}));
  EXPECT_EQ(tevo_core::read_receipt(receipt_text("docs/WO-004.md"))->status, "complete");
}

// One document keeps one row: a close by a spelling of its path that no row holds
// closes the artifact its receipt names, and the status reports see it closed once.
TEST_F(CloseE2E, AnotherSpellingOfThePathClosesTheArtifactsOwnRow) {
  for (const std::string& path :
       {std::string("./docs/k.md"), (work / "docs/k.md").string(), std::string("docs//k.md")}) {
    fs::remove_all(work / "docs");
    exec_sql("DELETE FROM artifact_registry");
    save_document(saved_receipt("AR-7", "docs/k.md"), "# k\n");
    auto r = close(
        {"--artifact-path", path, "--terminal-kind", "blocked", "--summary", "stuck", "--blocker-reason", "none"});
    ASSERT_EQ(r.exit_code, 0) << path << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "Closed AR-7 as blocked") << path;
    EXPECT_EQ(rows("SELECT id, status, file_path FROM artifact_registry", 3), Words{"AR-7\tcomplete\tdocs/k.md"})
        << path;
    EXPECT_EQ(run_program("tevo-status", {"artifact", "AR-7"}).out.substr(0, 24), "Artifact AR-7: complete\n") << path;
  }
}

// Two rows name docs/k.md (a save under its stem id, then one under AR-9 over it): by
// path and by id alike, the close closes the artifact the receipt names, says it and
// records it with its session, the gate names it too, the other row stays, and the
// same close again is a noop.
TEST_F(CloseE2E, TheReceiptBesideTheDocumentSettlesTheArtifactClosed) {
  for (const Words& target : {Words{"--artifact-path", "docs/k.md"}, Words{"--artifact-id", "k"}}) {
    fs::remove_all(work / "docs");
    exec_sql("DELETE FROM artifact_registry; DELETE FROM execution_log;");
    save_document(saved_receipt("k", "docs/k.md"), "# k\n");
    auto over = saved_receipt("AR-9", "docs/k.md");
    over.session_id = "99999999-2222-3333-4444-555555555555";
    save_document(over, "# k\n");
    Words args = target;
    args.insert(args.end(), {"--terminal-kind", "blocked", "--summary", "s", "--blocker-reason", "r"});
    const std::string shown = target.front() + " " + target.back();
    Words gate{"close"};
    gate.insert(gate.end(), args.begin(), args.end());
    EXPECT_EQ(run_program("tevo-gate", gate).out, "close gate allow for AR-9\n") << shown;
    auto r = close(args);
    ASSERT_EQ(r.exit_code, 0) << shown << r.err;
    EXPECT_EQ(r.out, "Closed AR-9 as blocked\n  [receipt] docs/k.md.receipt.json -> update\n") << shown;
    EXPECT_EQ(outcome(close(with_json(args)))["data"]["artifact_id"], "AR-9") << shown;  // the rerun's
    EXPECT_EQ(close(args).out, "close noop: AR-9 already has identical terminal data\n") << shown;
    EXPECT_EQ(tevo_core::read_receipt(receipt_text("docs/k.md"))->artifact_id, "AR-9");
    EXPECT_EQ(rows("SELECT id, status, file_path FROM artifact_registry ORDER BY id", 3),
              (Words{"AR-9\tcomplete\tdocs/k.md", "k\tcreated\tdocs/k.md"}))
        << shown;
    EXPECT_EQ(rows("SELECT tool, output_path, session_id FROM execution_log ORDER BY id", 3),
              (Words{"tevo-gate\tdocs/k.md\t99999999-2222-3333-4444-555555555555",
                     "dalm-close\tdocs/k.md\t99999999-2222-3333-4444-555555555555",
                     "dalm-close\tdocs/k.md\t99999999-2222-3333-4444-555555555555",
                     "dalm-close\tdocs/k.md\t99999999-2222-3333-4444-555555555555"}))
        << shown;
  }
}

TEST_F(CloseE2E, PathsThatAreNotUtf8AreShownLossyAndNotRecordedAsText) {
  // such a document's receipt is "artifact.receipt.json" beside it
  write_file(work / "docs/\xff.md", "# doc\n");
  write_file(work / "docs/artifact.receipt.json", tevo_core::write_receipt(saved_receipt("x", "docs/x.md")).value());
  auto r = close({"--artifact-path", "docs/\xff.md", "--terminal-kind", "done", "--summary", "s", "--proof-path",
                  "proof/log.txt", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto o = outcome(r);
  EXPECT_EQ(o["data"]["artifact_id"], "x");  // the receipt's: the file stem is not text
  EXPECT_EQ(o["data"]["artifact_path"], "docs/\xEF\xBF\xBD.md");
  EXPECT_EQ(o["data"]["receipt_path"], "docs/artifact.receipt.json");
  // the row keeps the spelling the receipt holds, which a save compares
  EXPECT_EQ(rows("SELECT id, file_path FROM artifact_registry", 2), Words{"x\tdocs/x.md"});
  EXPECT_EQ(rows("SELECT output_path FROM execution_log", 1), Words{"NULL"});
  EXPECT_EQ(jsonl().at(0)["output_path"], "docs/\xEF\xBF\xBD.md");
}

TEST_F(CloseE2E, AProofPathTheReceiptCannotHoldChangesNothing) {
  save_document(saved_receipt("WO-001", "docs/WO-001.md"), "# doc\n");
  write_file(work / "proof/\xff.txt", "");
  const auto before = files();
  auto r = close(done("WO-001", {"--proof-path", "proof/\xff.txt"}));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: path contains invalid UTF-8 characters\n");
  EXPECT_EQ(files(), before);
  EXPECT_EQ(rows("SELECT status FROM artifact_registry", 1), Words{"created"});
  EXPECT_EQ(rows("SELECT count(*) FROM execution_log", 1), Words{"0"});
}

TEST_F(CloseE2E, RefusedUpsertPutsThePreviousReceiptBack) {
  save_document(saved_receipt("WO-001", "docs/WO-001.md"), "# doc\n");
  const std::string before = receipt_text("docs/WO-001.md");
  refuse_row_updates();
  auto r = close(done("WO-001"));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");  // the message holds ": "
  EXPECT_EQ(receipt_text("docs/WO-001.md"), before);
  EXPECT_EQ(rows("SELECT status FROM artifact_registry", 1), Words{"created"});
  EXPECT_EQ(rows("SELECT count(*) FROM execution_log", 1), Words{"0"});
  auto j = close(done("WO-001", {"--json"}));
  EXPECT_EQ(j.exit_code, 1);

  // once the registry takes rows again, the same close closes instead of being a noop
  exec_sql("DROP TRIGGER refuse");
  auto again = close(done("WO-001"));
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out, "Closed WO-001 as done\n  [receipt] docs/WO-001.md.receipt.json -> update\n");
  EXPECT_EQ(rows("SELECT status FROM artifact_registry", 1), Words{"complete"});
}

// A done close killed after its receipt and before its row leaves the receipt closed and
// the row as the save made it. Once a writer has put a marker back into the document (as
// a forced render does), the gate denies a done close of it; the same close run again
// still completes the row from the closed receipt, which it keeps as it stands (its
// instant and its verdict in the data, no change listed, recorded with its session), and
// its dry run says it would. Once the row is complete, the gate is asked first again.
TEST_F(CloseE2E, ACloseCutShortBeforeItsRowIsCompletedByItsRerun) {
  save_document(saved_receipt("WO-001", "docs/WO-001.md"), "# doc\n");
  ASSERT_EQ(close(done("WO-001")).exit_code, 0);
  const std::string closed = receipt_text("docs/WO-001.md");
  const std::string row_sql =
      "SELECT id, type, status, title, file_path, schema_version, tool_version, slots_total, slots_filled, agent_id, "
      "session_id, parent_id FROM artifact_registry";
  const auto complete_row = rows(row_sql, 12);
  // the row as the save left it, under a session of its own to tell the records apart
  auto cut_short = [&] { exec_sql("UPDATE artifact_registry SET status = 'created', session_id = 'row-session'"); };
  cut_short();
  write_file(work / "docs/WO-001.md", "# doc\n{{AGENT:notes}}\n");
  exec_sql("DELETE FROM execution_log");
  const auto before = files();

  EXPECT_EQ(run_program("tevo-gate", tevo_testing::concat({"close"}, done("WO-001"))).out,
            "close gate deny for WO-001\n");
  auto dry = close(done("WO-001", {"--dry-run"}));
  EXPECT_EQ(dry.exit_code, 0) << dry.err;
  EXPECT_EQ(dry.out, "dry-run: would close WO-001 as done\n");
  EXPECT_EQ(rows("SELECT status FROM artifact_registry", 1), Words{"created"});

  // a registry that refuses the row: nothing printed or recorded, the receipt kept
  refuse_row_updates();
  auto refused = close(done("WO-001"));
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "");
  exec_sql("DROP TRIGGER refuse");

  auto r = close(done("WO-001"));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Closed WO-001 as done\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(rows(row_sql, 12), complete_row);
  EXPECT_EQ(files(), before);  // the closed receipt and the document as they stood

  cut_short();
  auto o = outcome(close(done("WO-001", {"--json"})));
  EXPECT_EQ(o["status"], "applied");
  EXPECT_FALSE(o.contains("changes"));
  const json receipt = json::parse(closed);
  EXPECT_EQ(tevo_core::parse_rfc3339(o["data"]["closed_at"].get<std::string>()).value(),
            tevo_core::parse_rfc3339(receipt["closed_at"].get<std::string>()).value());
  EXPECT_EQ(o["data"]["gate"], receipt["gate_verdict"]);
  EXPECT_EQ(o["data"]["slots_total"], 1);  // the document's, as now
  EXPECT_EQ(o["data"].size(), 11u);
  EXPECT_EQ(rows(row_sql, 12), complete_row);
  EXPECT_EQ(files(), before);
  EXPECT_EQ(rows("SELECT tool, command, exit_code, dry_run, session_id FROM execution_log", 5),
            (Words{"tevo-gate\tclose\t0\t0\trow-session", "dalm-close\tclose --dry-run\t0\t1\trow-session",
                   "dalm-close\tclose\t0\t0\t11111111-2222-3333-4444-555555555555",
                   "dalm-close\tclose\t0\t0\t11111111-2222-3333-4444-555555555555"}));

  auto again = close(done("WO-001"));
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(again.out, "close denied for WO-001: done close does not allow empty slots\n");
}

// Another session's overwrite of a closed document, cut short before its document: its
// receipt and row describe a document that never reached the disk, and the closed receipt
// stands beside its pending copy as the spare. The runs that roll nothing back judge with
// the spare and with the row its rollback would write again from it, so the same close is
// a noop in a dry run as in the real run (which rolls the save back), and the gate and
// the dry run record the closed row's session, not the overwrite's; tevo-status shows
// the row as it stands.
TEST_F(CloseE2E, RunsThatRollNothingBackJudgeWithTheRowTheRollbackWouldWrite) {
  save_document(saved_receipt("WO-001", "docs/WO-001.md"), "# doc\n");
  ASSERT_EQ(close(done("WO-001")).exit_code, 0);
  const std::string closed = receipt_text("docs/WO-001.md");
  const std::string row_sql = "SELECT status, title, session_id FROM artifact_registry";
  const auto closed_row = rows(row_sql, 3);
  write_file(work / "docs/.WO-001.md.receipt~", closed);
  auto over = saved_receipt("WO-001", "docs/WO-001.md");
  over.title = "Overwritten";
  over.session_id = "99999999-2222-3333-4444-555555555555";
  over.status = "in_progress";
  write_file(work / "docs/WO-001.md.receipt.json", tevo_core::write_receipt(over).value());
  exec_sql(
      "UPDATE artifact_registry SET status = 'in_progress', title = 'Overwritten', "
      "session_id = '99999999-2222-3333-4444-555555555555'");
  write_file(work / "docs/.WO-001.md.new~", "# overwritten\n");
  exec_sql("DELETE FROM execution_log");
  const auto before = files();
  const auto row_before = rows(row_sql, 3);

  EXPECT_EQ(run_program("tevo-gate", tevo_testing::concat({"close"}, done("WO-001"))).out,
            "close gate allow for WO-001\n");
  auto dry = close(done("WO-001", {"--dry-run"}));
  EXPECT_EQ(dry.exit_code, 0) << dry.err;
  EXPECT_EQ(dry.out, "close noop: WO-001 already has identical terminal data\n");
  EXPECT_EQ(files(), before);
  EXPECT_EQ(rows(row_sql, 3), row_before);
  EXPECT_EQ(run_program("tevo-status", {"artifact", "WO-001"}).out.substr(0, 29), "Artifact WO-001: in_progress\n");

  auto real = close(done("WO-001"));
  EXPECT_EQ(real.exit_code, 0) << real.err;
  EXPECT_EQ(real.out, dry.out);
  EXPECT_EQ(receipt_text("docs/WO-001.md"), closed);
  EXPECT_FALSE(fs::exists(work / "docs/.WO-001.md.receipt~"));
  EXPECT_FALSE(fs::exists(work / "docs/.WO-001.md.new~"));
  EXPECT_EQ(rows(row_sql, 3), closed_row);
  EXPECT_EQ(rows("SELECT tool, command, session_id FROM execution_log", 3),
            (Words{"tevo-gate\tclose\t11111111-2222-3333-4444-555555555555",
                   "dalm-close\tclose\t11111111-2222-3333-4444-555555555555",
                   "dalm-close\tclose\t11111111-2222-3333-4444-555555555555"}));
}

TEST_F(CloseE2E, LoggingFailuresAreWarningsOnly) {
  save_document(saved_receipt("WO-001", "docs/WO-001.md"), "# doc\n");
  write_file(work / "file", "");
  env["TEVO_LOG_DIR"] = (work / "file/logs").string();
  auto r = close(done("WO-001"));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err,
            "warning: failed to write JSONL log: creating log directory " + (work / "file/logs").string() + "\n");
  EXPECT_EQ(rows("SELECT command FROM execution_log", 1), Words{"close"});
}

TEST_F(CloseE2E, UsageErrors) {
  for (const Words& w :
       {Words{"--artifact-id", "a", "--artifact-path", "b", "--terminal-kind", "done", "--summary", "s"},
        Words{"--terminal-kind", "done", "--summary", "s"}, Words{"--artifact-id", "a", "--summary", "s"},
        Words{"--artifact-id", "a", "--terminal-kind", "done", "--summary", "s", "--summary", "t"},
        Words{"--artifact-id", "a", "--terminal-kind", "done", "--summary", "s", "--json", "--json"},
        Words{"--artifact-id", "a", "--terminal-kind", "done", "--summary", "s", "--dry-run=true"},
        Words{"--artifact-id", "a", "--terminal-kind", "done", "--summary", "--json"},
        Words{"--artifact-id", "\xff", "--terminal-kind", "done", "--summary", "s"}}) {
    auto r = close(w);
    EXPECT_EQ(r.exit_code, 2) << fmt::format("{}", fmt::join(w, " "));
    EXPECT_EQ(r.out, "");
  }
  auto v = close({"--version"});
  EXPECT_EQ(v.exit_code, 0);
  EXPECT_EQ(v.out, "dalm-close 0.1.0\n");
  auto h = close({"--help"});
  EXPECT_EQ(h.exit_code, 0);
  EXPECT_NE(h.out.find("Authoritatively close TEVO artifacts with terminal state and proof"), std::string::npos);
  // an empty summary is the gate's concern, and "--summary=" gives it
  save_document(saved_receipt("WO-001", "docs/WO-001.md"), "# doc\n");
  auto e = close({"--artifact-id", "WO-001", "--terminal-kind", "done", "--summary=", "--proof-path", "proof/log.txt"});
  EXPECT_EQ(e.exit_code, 1);
  EXPECT_EQ(e.out, "close denied for WO-001: summary is required for terminal close\n");
}

}  // namespace
}  // namespace dalm_close

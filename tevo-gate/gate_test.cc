// tevo-gate run as a program: the save and close stages, their plans and errors,
// and that nothing but the run's own record changes.
#include "testing/artifact_fixture.h"

#include <fmt/format.h>

#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace tevo_gate {
namespace {

using nlohmann::json;
using tevo_testing::read_file;
using tevo_testing::write_file;
using Words = std::vector<std::string>;
namespace fs = std::filesystem;

// The session id every request carries; the rows for saves and for closes of registered artifacts
// show it.
constexpr const char* kSession = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";

// Runs the built tevo-gate in the fixture's work folder, with templates from the example set and
// the proof file that every close_done names.
class GateE2E : public tevo_testing::ArtifactE2E {
 protected:
  void SetUp() override {
    ArtifactE2E::SetUp();
    env["TEVO_TEMPLATES_DIR"] = TEVO_EXAMPLE_TEMPLATES;
    write_file(work / "proof.txt", "ok\n");
  }

  tevo_testing::RunResult gate(const Words& args) { return run_program("tevo-gate", args); }

  // A structured create request for a work order: `id` becomes the title and docs/{id}.md, one
  // slot is filled, and the terminal kind is none.
  static json request(const std::string& id = "WO-1") {
    return {{"mode", "structured"},
            {"doc_type", "work_order"},
            {"title", "Fix " + id},
            {"output_path", "docs/" + id + ".md"},
            {"template", "wo"},
            {"fields", {{"target_env", "prod"}, {"wo_number", "001"}}},
            {"slots", {{"objective", "Make it work."}}},
            {"provenance", {{"agent_id", "CC-1"}, {"session_id", kSession}}},
            {"intent", {{"save_mode", "create"}, {"terminal_kind", "none"}}}};
  }

  // Rewrites req.json on each call, so the program always reads the latest request.
  tevo_testing::RunResult gate_save(const json& req, const Words& extra = {}) {
    write_file(work / "req.json", req.dump());
    Words args{"save", "--from", "req.json"};
    args.insert(args.end(), extra.begin(), extra.end());
    return gate(args);
  }

  // A close of an artifact by id to done, with the proof file from SetUp; any extra words go last.
  static Words close_done(const std::string& id, const Words& extra = {}) {
    Words w{"close", "--artifact-id", id, "--terminal-kind", "done", "--summary", "ok", "--proof-path", "proof.txt"};
    w.insert(w.end(), extra.begin(), extra.end());
    return w;
  }

  // Everything a gate run must leave alone: the files of the work folder and the
  // registry and counter tables.
  struct Snapshot {
    std::map<std::string, std::string> files;
    Words registry, counters;
    bool operator==(const Snapshot&) const = default;
  };
  Snapshot snapshot() const {
    // The second argument of rows matches each query's column count, as 6 does for the six named
    // columns further down.
    return {files(), rows("SELECT * FROM artifact_registry ORDER BY id", 14), rows("SELECT * FROM counters", 5)};
  }
};

TEST_F(GateE2E, SaveStageReportsTheDecisionAndRecordsIt) {
  // With --json after --from, the outcome is a JSON object, which outcome() parses.
  auto r = gate_save(request(), {"--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto o = outcome(r);
  EXPECT_EQ(o["command"], "tevo-gate");
  EXPECT_EQ(o["status"], "applied");
  EXPECT_EQ(o["summary"], "save gate allow for WO-1");
  Words keys;
  for (auto& [k, v] : o["data"].items()) keys.push_back(k);
  // The keys are compared in iteration order, which for nlohmann::json objects is sorted.
  EXPECT_EQ(keys, (Words{"artifact_id", "doc_type", "dry_run", "gate", "output", "receipt_path", "schema_version",
                         "slots_filled", "slots_remaining", "slots_total", "status", "template", "template_body",
                         "template_schema"}));
  const auto& d = o["data"];
  EXPECT_EQ(d["doc_type"], "work_order");
  EXPECT_EQ(d["output"], "docs/WO-1.md");
  EXPECT_EQ(d["receipt_path"], "docs/WO-1.md.receipt.json");
  EXPECT_EQ(d["schema_version"], "1.0");
  EXPECT_EQ(d["template"], "wo");
  EXPECT_EQ(d["template_body"], std::string(TEVO_EXAMPLE_TEMPLATES) + "/wo.body.md");
  EXPECT_EQ(d["slots_total"], 3);  // the filled objective's envelope counts as the empty ones do
  EXPECT_EQ(d["slots_filled"], 1);
  EXPECT_EQ(d["slots_remaining"], 2);
  EXPECT_EQ(d["status"], "in_progress");
  EXPECT_EQ(d["gate"]["verdict"], "allow");
  EXPECT_EQ(d["gate"]["derived"]["suggested_next_action"], "save");
  // The gate only evaluates: no docs folder is created.
  EXPECT_FALSE(fs::exists(work / "docs"));

  // A dry run without --json prints only the summary line.
  auto dry = gate_save(request(), {"--dry-run"});
  ASSERT_EQ(dry.exit_code, 0) << dry.err;
  EXPECT_EQ(dry.out, "save gate allow for WO-1\n");
  // --dry-run given before the subcommand counts too, and the status becomes planned.
  EXPECT_EQ(outcome(gate({"--dry-run", "save", "--from", "req.json", "--json"}))["status"], "planned");

  // Three runs are recorded: the plain save, then the two dry runs with dry_run 1.
  EXPECT_EQ(rows("SELECT tool, command, exit_code, output_path, dry_run, session_id FROM execution_log", 6),
            (Words{fmt::format("tevo-gate\tsave\t0\tdocs/WO-1.md\t0\t{}", kSession),
                   fmt::format("tevo-gate\tsave\t0\tdocs/WO-1.md\t1\t{}", kSession),
                   fmt::format("tevo-gate\tsave\t0\tdocs/WO-1.md\t1\t{}", kSession)}));
  auto log = jsonl();
  ASSERT_EQ(log.size(), 3u);
  // args holds the words after the program name exactly as given.
  EXPECT_EQ(log[0]["args"], json({"save", "--from", "req.json", "--json"}));
  EXPECT_EQ(log[0]["tool"], "tevo-gate");
}

TEST_F(GateE2E, SavePlansAndTheThreeDecisions) {
  // --explain prints a numbered plan in place of the outcome; with --dry-run the plan says
  // dry_run: true.
  auto plan = gate_save(request(), {"--explain", "--dry-run"});
  ASSERT_EQ(plan.exit_code, 0) << plan.err;
  const std::string tpl = TEVO_EXAMPLE_TEMPLATES;
  EXPECT_EQ(plan.out,
            "Execution plan for tevo-gate save\nExecution plan:\n  1. artifact_id: WO-1\n"
            "  2. output_path: docs/WO-1.md\n  3. receipt_path: docs/WO-1.md.receipt.json\n"
            "  4. template_schema: " +
                tpl + "/wo.toml\n  5. template_body: " + tpl +
                "/wo.body.md\n"
                "  6. schema_version: Some(\"1.0\")\n  7. gate_verdict: allow\n  8. dry_run: true\n"
                "  9. tool_version: 0.1.0\n");

  // another document at the path, overwriting allowed, no receipt: review
  write_file(work / "docs/WO-1.md", "someone else's\n");
  json review = request();
  review["constraints"] = {{"allow_overwrite", true}};
  // Review is a verdict, not a failure, so the exit code is still 0.
  auto r = gate_save(review);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "save gate needs_agent_review for WO-1\n");
  // In the plan, the verdict prints without its underscores.
  EXPECT_NE(gate_save(review, {"--explain"}).out.find("  7. gate_verdict: needsagentreview\n"), std::string::npos);

  // a missing template is a decision too
  json missing = request("WO-2");
  // A template name with no files behind it: deny with exit 0, a null schema_version and zero
  // slots.
  missing["template"] = "nope";
  auto m = gate_save(missing, {"--json"});
  ASSERT_EQ(m.exit_code, 0) << m.err;
  auto o = outcome(m);
  EXPECT_EQ(o["summary"], "save gate deny for WO-2");
  EXPECT_EQ(o["data"]["schema_version"], nullptr);
  EXPECT_EQ(o["data"]["slots_total"], 0);
  EXPECT_EQ(o["data"]["gate"]["reasons"][0]["code"], "TEMPLATE_NOT_FOUND");
  EXPECT_NE(gate_save(missing, {"--explain"}).out.find("  6. schema_version: None\n"), std::string::npos);
  EXPECT_EQ(rows("SELECT count(*) FROM execution_log", 1), Words{"2"});  // plans are not recorded
}

TEST_F(GateE2E, SaveRequestFailures) {
  json no_path = request();
  no_path["output_path"] = "";
  json raw = request();
  raw["mode"] = "raw_markdown";
  raw["raw_markdown"] = "# text\n";
  json raw_blank = raw;
  raw_blank["raw_markdown"] = "  ";
  json slot = request();
  slot["slots"] = {{"nowhere", "x"}};
  // Each case gives the request text, extra words, expected outputs and whether the run adds a
  // JSONL line; every case exits 1.
  struct Case {
    std::string name, text;
    Words extra;
    std::string out, err;
    int logged;
  } cases[] = {
      {"not json", "{", {}, "", "", 0},
      {"repeated key", R"({"mode": "structured", "mode": "structured"})", {}, "", "", 0},
      {"empty output path",
       no_path.dump(),
       {},
       "invalid request: missing output_path\n",
       "error: missing output_path\n",
       0},
      {"blank raw text",
       raw_blank.dump(),
       {},
       "invalid request: missing raw_markdown for raw_markdown save\n",
       "error: missing raw_markdown for raw_markdown save\n",
       0},
      {"raw markdown",
       raw.dump(),
       {},
       "raw_markdown mode is not implemented in this tevo-gate slice\n",
       "error: raw_markdown mode is not implemented in this tevo-gate slice\n",
       1},
      {"raw markdown plan",
       raw.dump(),
       {"--explain"},
       "raw_markdown mode is not implemented in this tevo-gate slice\n",
       "error: raw_markdown mode is not implemented in this tevo-gate slice\n",
       1},
      {"invalid plan",
       no_path.dump(),
       {"--explain"},
       "invalid request: missing output_path\n",
       "error: missing output_path\n",
       0},
      {"slot without marker",
       slot.dump(),
       {},
       "",
       "warning: slot 'nowhere' has no envelope wrapper (legacy mode). Consider running expand_slot_envelopes().\n",
       0},
  };
  // A running total of JSONL lines, checked after each case so that a stray record points at its
  // case.
  int logged = 0;
  for (const auto& c : cases) {
    write_file(work / "req.json", c.text);
    Words args{"save", "--from", "req.json"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto r = gate(args);
    EXPECT_EQ(r.exit_code, 1) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    logged += c.logged;
    EXPECT_EQ(jsonl().size(), static_cast<std::size_t>(logged)) << c.name;
  }
  // A request file that does not exist exits 1 and prints nothing on either stream.
  auto missing = gate({"save", "--from", "absent.json"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out + missing.err, "");
  // Only the two raw markdown runs are recorded, each with exit code 1 and the request's output
  // path.
  EXPECT_EQ(rows("SELECT command, exit_code, output_path, dry_run FROM execution_log", 4),
            (Words{"save\t1\tdocs/WO-1.md\t0", "save\t1\tdocs/WO-1.md\t0"}));
}

TEST_F(GateE2E, CloseStageReportsTheDecisionAndRecordsIt) {
  // The receipt and document are written through the fixture, so --artifact-id WO-7 resolves.
  auto receipt = saved_receipt("WO-7", "docs/WO-7.md");
  save_document(receipt, "# WO-7\n");
  auto r = gate(close_done("WO-7", {"--json"}));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto o = outcome(r);
  EXPECT_EQ(o["summary"], "close gate allow for WO-7");
  EXPECT_EQ(o["status"], "applied");
  // The gate member is spliced in from the output itself, so the rest of data is compared exactly.
  EXPECT_EQ(o["data"], json::parse(fmt::format(R"({{"already_closed": false, "artifact_id": "WO-7",
      "artifact_path": "docs/WO-7.md", "dry_run": false, "gate": {}, "receipt_path": "docs/WO-7.md.receipt.json",
      "same_request": false, "slots_filled": 0, "slots_total": 0, "terminal_kind": "done"}})",
                                               o["data"]["gate"].dump())));
  EXPECT_EQ(o["data"]["gate"]["verdict"], "allow");

  // The path resolves to WO-7; a deny verdict still exits 0.
  auto denied =
      gate({"close", "--artifact-path", "docs/WO-7.md", "--terminal-kind", "blocked", "--summary", "s", "--dry-run"});
  ASSERT_EQ(denied.exit_code, 0) << denied.err;
  EXPECT_EQ(denied.out, "close gate deny for WO-7\n");

  auto plan = gate(close_done("WO-7", {"--explain", "--dry-run"}));
  ASSERT_EQ(plan.exit_code, 0);
  EXPECT_EQ(plan.out,
            "Execution plan for tevo-gate close\nExecution plan:\n  1. artifact_id: WO-7\n"
            "  2. artifact_path: docs/WO-7.md\n  3. receipt_path: docs/WO-7.md.receipt.json\n"
            "  4. terminal_kind: done\n  5. slots_total: 0\n  6. slots_filled: 0\n"
            "  7. gate_verdict: allow\n  8. dry_run: true\n  9. tool_version: 0.1.0\n");

  // a path without a registry row: the row's session is the program's name
  write_file(work / "loose.md", "# loose\n");
  ASSERT_EQ(gate({"close", "--artifact-path", "loose.md", "--terminal-kind", "done", "--summary", "s"}).exit_code, 0);
  // Three rows: the close, the denied dry run with dry_run 1, and the loose path with the
  // program's name as session; the plan added none.
  EXPECT_EQ(rows("SELECT command, exit_code, output_path, dry_run, session_id FROM execution_log", 5),
            (Words{"close\t0\tdocs/WO-7.md\t0\t" + receipt.session_id,
                   "close\t0\tdocs/WO-7.md\t1\t" + receipt.session_id, "close\t0\tloose.md\t0\ttevo-gate"}));
}

TEST_F(GateE2E, CloseFailures) {
  write_file(work / "docs/bad.md", "# bad\n");
  // A receipt holding only {} beside bad.md.
  write_file(work / "docs/bad.md.receipt.json", "{}");
  // The cases are an unknown id, terminal kind none, and a close through the {} receipt; only the
  // unknown id prints anything.
  struct Case {
    Words args;
    std::string out, err;
  } cases[] = {
      {close_done("WO-404"), "", "error: artifact 'WO-404' not found in registry\n"},
      {{"close", "--artifact-id", "x", "--terminal-kind", "none", "--summary", "s"}, "", ""},
      {{"close", "--artifact-path", "docs/bad.md", "--terminal-kind", "done", "--summary", "s"}, "", ""},
  };
  for (const auto& c : cases) {
    auto r = gate(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.args[2];
    EXPECT_EQ(r.out, c.out) << c.args[2];
    EXPECT_EQ(r.err, c.err) << c.args[2];
  }
  // the database that opening created is there, with no row in it
  EXPECT_TRUE(fs::exists(db_path));
  EXPECT_EQ(rows("SELECT count(*) FROM execution_log", 1), Words{"0"});

  write_file(work / "file", "");
  // A config whose database path lies under a regular file, so the database directory cannot be
  // created.
  write_file(work / "db.toml", "[paths]\ndb = \"" + (work / "file/state.db").string() + "\"\n");
  auto r = gate({"--config", "db.toml", "close", "--artifact-id", "x", "--terminal-kind", "done", "--summary", "s"});
  EXPECT_EQ(r.exit_code, 1);
  // The database error reaches standard output as the summary line, with exit 1.
  EXPECT_EQ(r.out, "database error: creating database directory " + (work / "file").string() + "\n");
  // An unterminated table header makes the config unparsable; the error arrives as the JSON
  // outcome's summary, with nothing on standard error.
  write_file(work / "bad.toml", "[paths\n");
  r = gate({"--config", "bad.toml", "save", "--from", "req.json", "--json"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(outcome(r)["summary"], "config error: parsing config TOML from bad.toml");
  EXPECT_EQ(r.err, "");
}

TEST_F(GateE2E, NothingButTheRunsRecordChanges) {
  // an artifact saved and closed by the real programs, one open, one with a receipt that does not parse
  write_file(work / "req.json", request("WO-1").dump());
  // The real programs save WO-1 and then close it as blocked.
  ASSERT_EQ(run_program("dalm-save", {"--from", "req.json"}).exit_code, 0);
  const Words blocked{"--artifact-id", "WO-1", "--terminal-kind",  "blocked",
                      "--summary",     "ok",   "--blocker-reason", "w"};
  ASSERT_EQ(run_program("dalm-close", blocked).exit_code, 0);
  // WO-2's document is a single unfilled agent marker.
  save_document(saved_receipt("WO-2", "docs/WO-2.md"), "{{AGENT:a}}\n");
  write_file(work / "docs/WO-3.md", "# three\n");
  // WO-3's receipt is not JSON.
  write_file(work / "docs/WO-3.md.receipt.json", "not json");
  write_file(work / "req-3.json", request("WO-3").dump());
  json bad = request("WO-4");
  bad["output_path"] = "";
  write_file(work / "req-4.json", bad.dump());
  json again = request("WO-1");
  again["constraints"] = {{"allow_overwrite", true}};
  // The same id again, with overwriting allowed and a changed field.
  again["fields"]["target_env"] = "staging";
  write_file(work / "req-5.json", again.dump());

  // The blocked close repeated, this time through the gate.
  Words same_close{"close"};
  same_close.insert(same_close.end(), blocked.begin(), blocked.end());
  const Snapshot before = snapshot();
  // All 13 columns of execution_log are read before the runs, so the earlier rows can be compared
  // as a prefix afterwards.
  const auto executions = rows("SELECT * FROM execution_log", 13);
  const std::vector<Words> runs = {
      {"save", "--from", "req.json"},                 // noop allow
      {"save", "--from", "req-5.json"},               // an overwrite
      {"save", "--from", "req-3.json"},               // the receipt beside it does not parse: a warning
      {"save", "--from", "req-4.json"},               // invalid
      {"save", "--from", "req-4.json", "--explain"},  // invalid, as a plan
      same_close,                                     // the same close again: allow
      close_done("WO-2"),                             // empty slot: deny
      close_done("WO-2", {"--dry-run", "--json"}),
      {"close", "--artifact-path", "docs/WO-3.md", "--terminal-kind", "done", "--summary", "s"},  // error
      close_done("WO-404"),                                                                       // error
      close_done("WO-1", {"--explain"}),
  };
  // The results are ignored; only what the runs leave behind is checked.
  for (const auto& w : runs) gate(w);
  // Files, registry and counters are exactly as they were.
  EXPECT_EQ(snapshot(), before);

  // Run once more to read the warning that the unparsable receipt gives.
  auto r = gate({"save", "--from", "req-3.json"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(r.err.starts_with("warning: failed to parse existing receipt 'docs/WO-3.md.receipt.json': ")) << r.err;

  // the only rows added are the gate's own, one per recorded run
  auto after = rows("SELECT * FROM execution_log", 13);
  ASSERT_GE(after.size(), executions.size());
  // The earlier rows are untouched and still come first.
  EXPECT_TRUE(std::equal(executions.begin(), executions.end(), after.begin()));
  const auto gate_rows = rows("SELECT command, exit_code FROM execution_log WHERE tool = 'tevo-gate'", 2);
  // Seven rows: the three saves, the repeated close, the WO-2 close and its dry run, and the final
  // req-3 save; the invalid requests, the errors and the plan added none.
  EXPECT_EQ(gate_rows, (Words{"save\t0", "save\t0", "save\t0", "close\t0", "close\t0", "close\t0", "save\t0"}));
  // No other tool added a row.
  EXPECT_EQ(after.size(), executions.size() + gate_rows.size());
}

// A FIFO or a device where a document or receipt is read is a read error, found
// without blocking: none of the three programs waits for a writer that never comes,
// nor reads an endless device until memory runs out.
TEST_F(GateE2E, FifosAndDevicesAreReadErrorsThatNeverBlock) {
  // Looks up timeout on PATH, so each case runs under a 10-second limit.
  const auto timeout_program = [&]() -> fs::path {
    std::istringstream dirs(env["PATH"]);
    for (std::string dir; std::getline(dirs, dir, ':');)
      if (::access((fs::path(dir) / "timeout").c_str(), X_OK) == 0) return fs::path(dir) / "timeout";
    return {};
  }();
  ASSERT_FALSE(timeout_program.empty()) << "the timeout program is needed";
  json req = request();
  req["constraints"] = {{"allow_overwrite", true}};
  write_file(work / "req.json", req.dump());
  // /dev/zero as the output path: reading it as a document would never end.
  json zero = req;
  zero["output_path"] = "/dev/zero";
  write_file(work / "zero.json", zero.dump());
  const Words close_doc{"--artifact-path", "docs/WO-1.md", "--terminal-kind", "done",
                        "--summary",       "ok",           "--proof-path",    "proof.txt"};
  const Words close_zero{"--artifact-path", "/dev/zero", "--terminal-kind", "done",
                         "--summary",       "ok",        "--proof-path",    "proof.txt"};
  // Prepends the subcommand, since dalm-close takes the same words without one.
  auto gate_close = [](Words w) {
    w.insert(w.begin(), "close");
    return w;
  };
  const std::string review = "warning: existing artifact has no readable receipt provenance (MISSING_RECEIPT)\n";
  const std::string receipt_warning =
      "warning: failed to read existing receipt 'docs/WO-1.md.receipt.json': not a regular file\n";
  struct Case {
    std::string fifo;  // the path made a FIFO ("" for none)
    std::string program;
    Words args;
    int exit_code;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"docs/WO-1.md", "tevo-gate", {"save", "--from", "req.json"}, 0, ""},
      {"docs/WO-1.md", "dalm-save", {"--from", "req.json"}, 1, review},  // "failed to read existing artifact"
      {"docs/WO-1.md", "dalm-close", close_doc, 1, ""},                  // "failed to read artifact"
      {"docs/WO-1.md", "tevo-gate", gate_close(close_doc), 1, ""},
      {"docs/WO-1.md.receipt.json", "tevo-gate", {"save", "--from", "req.json"}, 0, receipt_warning},
      {"docs/WO-1.md.receipt.json", "dalm-close", close_doc, 1, ""},  // "failed to read receipt"
      {"docs/WO-1.md.receipt.json", "tevo-gate", gate_close(close_doc), 1, ""},
      // a receipt that cannot be read is never replaced blind: the save ends before writing
      {"docs/WO-1.md.receipt.json",
       "dalm-save",
       {"--from", "req.json"},
       1,
       receipt_warning + review + "error: failed to read existing receipt docs/WO-1.md.receipt.json\n"},
      {"", "tevo-gate", {"save", "--from", "zero.json"}, 0, ""},
      {"", "dalm-close", close_zero, 1, ""},
      {"", "tevo-gate", gate_close(close_zero), 1, ""},
  };
  for (const auto& c : cases) {
    const std::string name = c.program + " with a FIFO at " + c.fifo + " " + c.args.back();
    // Each case starts from a fresh docs folder with a regular document, then turns at most one
    // path into a FIFO.
    fs::remove_all(work / "docs");
    write_file(work / "docs/WO-1.md", "# old\n");
    if (!c.fifo.empty()) {
      // Removed first, because mkfifo fails on a path that already exists.
      fs::remove(work / c.fifo);
      ASSERT_EQ(::mkfifo((work / c.fifo).c_str(), 0600), 0);
    }
    // The command line for timeout: the limit in seconds, the program, then its words.
    Words args{"10", tevo_testing::bin_path(c.program).string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = tevo_testing::run(timeout_program, args, env, "", work);
    EXPECT_EQ(r.exit_code, c.exit_code) << name << r.out << r.err;  // 124: it hung
    EXPECT_EQ(r.err, c.err) << name;
  }
}

// Running out of memory ends the stage through the failure of its step, never in an
// abort: a template whose markers are too many to wrap and count fails as the
// template does, a document too large to count its slots as an unreadable document;
// both are evaluation errors, without an outcome.
TEST_F(GateE2E, RunningOutOfMemoryEndsInTheFailedStep) {
  // Skipped where a memory limit cannot be applied.
  if (auto why = tevo_testing::memory_limit_unusable(); !why.empty()) GTEST_SKIP() << why;
  std::string markers;
  // 400000 marker lines make up both the template body and the document that the low-memory runs
  // fail on.
  for (int i = 0; i < 400000; ++i) markers += "{{AGENT:s" + std::to_string(i) + "}}\n";
  write_file(root / "tpl/markers.toml", "[meta]\ntemplate_name = \"x\"\nschema_version = \"1\"\n");
  write_file(root / "tpl/markers.body.md", markers);
  write_file(work / "big.md", markers);
  json req = request();
  req["template"] = (root / "tpl/markers").string();
  // No slots are filled, so every marker is counted as empty.
  req["slots"] = json::object();
  write_file(work / "req.json", req.dump());
  const Snapshot before = snapshot();
  const Words cases[] = {
      {"save", "--from", "req.json"},  // "template error: Cannot allocate memory"
      {"close", "--artifact-path", "big.md", "--terminal-kind", "blocked", "--summary", "s", "--blocker-reason",
       "b"},  // "failed to read artifact 'big.md': Cannot allocate memory"
  };
  for (const auto& args : cases) {
    auto r = run_program_in_low_memory("tevo-gate", args);
    EXPECT_EQ(r.exit_code, 1) << args[0] << "\n" << r.err;
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_EQ(r.err, "") << args[0];
  }
  // Neither failing run is recorded.
  EXPECT_TRUE(jsonl_lines().empty());
  EXPECT_EQ(snapshot().files, before.files);

  // a verdict too large for the JSON form: the printer says so, and the run, whose
  // outcome nobody got, does not end as a success
  std::string placeholders;
  for (int i = 0; i < 100000; ++i) placeholders += "${u" + std::to_string(i) + "}\n";  // a reason each
  write_file(root / "tpl/unfilled.toml", "[meta]\ntemplate_name = \"u\"\nschema_version = \"1\"\n");
  write_file(root / "tpl/unfilled.body.md", placeholders);
  req["template"] = (root / "tpl/unfilled").string();
  write_file(work / "req.json", req.dump());
  // --json: the outcome would carry the whole verdict with its 100000 reasons.
  auto r = run_program_in_low_memory("tevo-gate", {"save", "--from", "req.json", "--json"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.out, "");
  // (recording it may run short of memory too, and warn)
  EXPECT_EQ(r.err.rfind("error: failed to serialize outcome: Cannot allocate memory\n", 0), 0u) << r.err;
}

// A render past its work bound is the save evaluation's error: "error: rendering
// exceeds its work limit" (no ": " in it), nothing with --json; nothing changes.
TEST_F(GateE2E, ARenderPastItsWorkBoundEndsTheSaveStage) {
  // The fixture writes a template whose render goes past the work bound.
  tevo_testing::write_overworked_template(root / "tpl", "overworked");
  json req = request();
  req["template"] = (root / "tpl/overworked").string();
  write_file(work / "req.json", req.dump());
  const Snapshot before = snapshot();
  const struct {
    Words args;
    std::string err;
  } cases[] = {
      {{"save", "--from", "req.json"}, "error: rendering exceeds its work limit\n"},
      {{"save", "--from", "req.json", "--json"}, ""},
  };
  for (const auto& c : cases) {
    auto r = gate(c.args);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  // Neither run is recorded, and the snapshot is unchanged.
  EXPECT_TRUE(jsonl_lines().empty());
  EXPECT_EQ(snapshot(), before);
}

TEST_F(GateE2E, ADatabaseThatDoesNotOpenOnlyCostsTheRow) {
  write_file(work / "file", "");
  // TEVO_DB_PATH points under a regular file, so the database cannot open, yet the save still
  // succeeds.
  env["TEVO_DB_PATH"] = (work / "file/state.db").string();
  auto r = gate_save(request());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "save gate allow for WO-1\n");
  EXPECT_EQ(r.err, "warning: failed to open database for logging: creating database directory " +
                       (work / "file").string() + "\n");
  // The JSONL line is still written and shows the output path.
  ASSERT_EQ(jsonl().size(), 1u);
  EXPECT_EQ(jsonl()[0]["output_path"], "docs/WO-1.md");
}

TEST_F(GateE2E, CommandLine) {
  // No words: exit 2 with the help on standard error.
  auto none = gate({});
  EXPECT_EQ(none.exit_code, 2);
  EXPECT_NE(none.err.find("Read-only save/close gate evaluation"), std::string::npos);
  // Each is a usage error with nothing on standard output; --version is accepted only at the top
  // level.
  for (const Words& w :
       {Words{"save", "--from", "r.json", "--config", "c.toml"}, Words{"save"},
        Words{"close", "--artifact-id", "a", "--artifact-path", "b", "--terminal-kind", "done", "--summary", "s"},
        Words{"close", "--terminal-kind", "done", "--summary", "s"}, Words{"save", "--from", "--json"},
        Words{"save", "--version"}, Words{"other"}}) {
    auto r = gate(w);
    EXPECT_EQ(r.exit_code, 2) << fmt::format("{}", fmt::join(w, " "));
    EXPECT_EQ(r.out, "");
  }
  // The version text goes to standard output.
  EXPECT_EQ(gate({"--version"}).out, "tevo-gate 0.1.0\n");
  auto help = gate({"help", "close"});
  EXPECT_EQ(help.exit_code, 0);
  // help close lists close's own flags and the common ones.
  EXPECT_NE(help.out.find("--decision-needed"), std::string::npos);
  EXPECT_NE(help.out.find("--json"), std::string::npos);
  // --config before the subcommand, common flags on either side
  write_file(work / "c.toml", "[paths]\ntemplates = \"" + std::string(TEVO_EXAMPLE_TEMPLATES) + "\"\n");
  write_file(work / "req.json", request().dump());
  // With the environment variable gone, templates come only from c.toml.
  env.erase("TEVO_TEMPLATES_DIR");
  auto r = gate({"--config", "c.toml", "--dry-run", "save", "--from", "req.json", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(outcome(r)["data"]["dry_run"], true);
  // A schema_version of 1.0 shows that the template was found through the config.
  EXPECT_EQ(outcome(r)["data"]["schema_version"], "1.0");
}

}  // namespace
}  // namespace tevo_gate

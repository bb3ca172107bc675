// dalm-save end to end: the built program in a scratch home, a real database file.
#include "save_fixture.h"
#include "tevo_core/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace dalm_save {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tevo_testing::read_file;
using tevo_testing::write_file;

constexpr auto npos = std::string::npos;

TEST_F(SaveE2E, SavesThenNoopsThenRewritesAMissingReceipt) {
  auto r = save(request(), {"--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  json o = outcome(r);
  EXPECT_EQ(o["status"], "applied");
  EXPECT_EQ(o["summary"], "Saved note-1 to docs/note-1.md");
  EXPECT_EQ(o["changes"], json::parse(R"([{"kind":"file","target":"docs/note-1.md","action":"create"},
      {"kind":"receipt","target":"docs/note-1.md.receipt.json","action":"create"}])"));
  EXPECT_EQ(o["data"]["template_schema"], (templates / "note.toml").string());
  EXPECT_EQ(o["data"]["overwrite_class"], nullptr);
  // the filled summary's envelope and the empty one count alike, in outcome, receipt and row
  EXPECT_EQ(o["data"]["slots_total"], 2);
  EXPECT_EQ(o["data"]["slots_filled"], 1);
  EXPECT_EQ(o["data"]["slots_remaining"], 1);

  const std::string doc = read_file(work / "docs/note-1.md");
  EXPECT_EQ(doc.rfind("<!-- schema_version: 1.2 | tool_version: 0.1.0 -->\n\n# Note note-1\n\nDate: " +
                          tevo_core::format_ymd(tevo_core::operational_date()) + "\nOwner: ops\n",
                      0),
            0u)
      << doc;
  EXPECT_NE(doc.find("<!-- TEVO:SLOT summary START -->\nAll good.\n<!-- TEVO:SLOT summary END -->"), npos) << doc;
  json receipt = json::parse(read_file(work / "docs/note-1.md.receipt.json"));
  EXPECT_EQ(receipt["bytes_written"], doc.size());
  EXPECT_EQ(receipt["status"], "in_progress");
  EXPECT_EQ(receipt["slots_total"], 2);
  EXPECT_EQ(receipt["slots_filled"], 1);
  EXPECT_EQ(receipt["session_id"], kSessionA);
  EXPECT_FALSE(receipt.contains("parent_id"));
  EXPECT_FALSE(receipt.contains("gate_verdict"));
  EXPECT_EQ(rows("SELECT id, type, status, title, file_path, schema_version, slots_total, slots_filled, agent_id, "
                 "session_id, parent_id FROM artifact_registry",
                 11),
            std::vector<std::string>{"note-1\tnote\tin_progress\tNote note-1\tdocs/note-1.md\t1.2\t2\t1\tCC-1\t" +
                                     std::string(kSessionA) + "\tNULL"});

  r = save(request());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "save noop: docs/note-1.md already matches requested content\n");

  fs::remove(work / "docs/note-1.md.receipt.json");
  r = save(request());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("Saved note-1 to docs/note-1.md\n", 0), 0u) << r.out;
  EXPECT_TRUE(fs::exists(work / "docs/note-1.md.receipt.json"));
  EXPECT_EQ(read_file(work / "docs/note-1.md"), doc);

  const auto lines = jsonl();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["args"], json::array({"--from", "req.json", "--json"}));
  for (const auto& l : lines) {
    EXPECT_EQ(l["command"], "save");
    EXPECT_EQ(l["output_path"], "docs/note-1.md");
  }
  EXPECT_EQ(rows("SELECT tool, command, exit_code, output_path, dry_run, session_id FROM execution_log", 6),
            std::vector<std::string>(3, "dalm-save\tsave\t0\tdocs/note-1.md\t0\t" + std::string(kSessionA)));
}

TEST_F(SaveE2E, DryRunAndPlanWriteNoDocument) {
  json req = request();
  req["constraints"] = {{"dry_run", true}};
  auto r = save(req, {"--explain"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "Execution plan for dalm-save\nExecution plan:\n  1. config_source: loaded\n"
            "  2. request_mode: structured\n  3. doc_type: note\n  4. title: Note note-1\n"
            "  5. output_path: docs/note-1.md\n  6. artifact_id: note-1\n  7. dry_run: true\n"
            "  8. tool_version: 0.1.0\n  9. template_schema: " +
                (templates / "note.toml").string() + "\n  10. template_body: " + (templates / "note.body.md").string() +
                "\n  11. schema_version: 1.2\n");
  EXPECT_TRUE(jsonl().empty());

  r = save(req, {"--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  json o = outcome(r);
  EXPECT_EQ(o["status"], "planned");
  EXPECT_EQ(o["summary"], "dry-run: would save note-1 to docs/note-1.md");
  EXPECT_FALSE(o.contains("changes"));
  EXPECT_EQ(o["data"]["dry_run"], true);
  EXPECT_FALSE(o["data"].contains("template_body"));
  EXPECT_FALSE(fs::exists(work / "docs"));
  const auto lines = jsonl();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["command"], "save --dry-run");
  EXPECT_EQ(lines[0]["output_path"], nullptr);
  EXPECT_EQ(lines[0]["dry_run"], true);
  EXPECT_EQ(rows("SELECT command, output_path, dry_run FROM execution_log", 3),
            std::vector<std::string>{"save --dry-run\tNULL\t1"});
  EXPECT_TRUE(rows("SELECT id FROM artifact_registry", 1).empty());

  // a plan for a template without a schema file has ten lines; raw Markdown plans too
  json raw = request();
  raw["mode"] = "raw_markdown";
  raw["raw_markdown"] = "# hi";
  raw["template"] = "absent";
  r = save(raw, {"--explain"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("  2. request_mode: rawmarkdown\n"), npos) << r.out;
  EXPECT_NE(r.out.find("  10. template_body: "), npos);
  EXPECT_EQ(r.out.find("  11."), npos);
}

// Every bad request ends with status 1 and leaves documents, receipts, the log and the database alone.
TEST_F(SaveE2E, BadRequestsChangeNothing) {
  ASSERT_EQ(save(request()).exit_code, 0);  // a document, a receipt, a row and a log line exist
  const auto before = snapshot(work);
  const auto log_before = read_file(state / "logs/execution.jsonl");
  const auto rows_before = rows("SELECT id, status, updated_at FROM artifact_registry", 3);
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  auto with = [](const std::string& key, json value) {
    json r = request();
    r[key] = std::move(value);
    return r.dump();
  };
  auto nested = [](const std::string& outer, const std::string& key, json value) {
    json r = request();
    r[outer][key] = std::move(value);
    return r.dump();
  };
  std::string no_title = request().dump();
  {
    json r = request();
    r.erase("title");
    no_title = r.dump();
  }
  std::string repeated = request().dump();
  repeated.insert(repeated.size() - 1, R"(,"mode":"structured")");
  struct Case {
    std::string name, text;
    std::string out_prefix;  // the failed outcome's summary line ("" for none)
    std::string err;         // standard error
  };
  const std::vector<Case> cases = {
      {"not json", "{\"mode\": ", "", ""},
      {"not utf-8", "{\"mode\": \"structured\xff\"}", "", ""},
      {"nested too deep", with("fields", json::parse("{\"x\": " + deep + "}")), "", ""},
      {"missing key", no_title, "", ""},
      {"repeated key", repeated, "", ""},
      {"unknown mode", with("mode", "fancy"), "", ""},
      {"unknown save mode", nested("intent", "save_mode", "replace"), "", ""},
      {"unknown terminal kind", nested("intent", "terminal_kind", "finished"), "", ""},
      {"NUL in path", with("output_path", std::string("docs/a\0b.md", 11)), "", ""},
      {"empty output path", with("output_path", ""), "invalid request: missing output_path\n",
       "error: missing output_path\n"},
      {"blank template", with("template", " "), "invalid request: missing template for structured save\n",
       "error: missing template for structured save\n"},
  };
  for (const auto& c : cases) {
    auto r = save_text(c.text);
    EXPECT_EQ(r.exit_code, 1) << c.name;
    EXPECT_EQ(r.out, c.out_prefix) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    auto j = save_text(c.text, {"--json"});
    EXPECT_EQ(j.exit_code, 1) << c.name;
    EXPECT_EQ(j.err, "") << c.name;
    EXPECT_EQ(snapshot(work), before) << c.name;
  }
  auto missing = save_args({"--from", "nowhere.json"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out + missing.err, "");

  EXPECT_EQ(read_file(state / "logs/execution.jsonl"), log_before);
  EXPECT_EQ(rows("SELECT id, status, updated_at FROM artifact_registry", 3), rows_before);
  EXPECT_EQ(rows("SELECT count(*) FROM execution_log", 1), std::vector<std::string>{"1"});
}

// Refusals after the request was read print their outcome and are recorded with exit code 1.
TEST_F(SaveE2E, RefusalsAreRecordedAndWriteNothing) {
  json absent = request();
  absent["template"] = "absent";
  json conflict = request("taken");
  write_file(work / "docs/taken.md", "someone else's text\n");
  json raw = request();
  raw["mode"] = "raw_markdown";
  raw["raw_markdown"] = "# hi";
  struct Case {
    std::string name;
    json req;
    std::vector<std::string> extra;
    std::string summary;
    bool gate;
  };
  const std::vector<Case> cases = {
      {"missing template", absent, {}, "save denied by gate", true},
      {"conflict", conflict, {}, "save denied by gate", true},
      {"dry-run deny", absent, {"--dry-run"}, "save denied by gate", true},
      {"raw markdown", raw, {}, "raw_markdown mode is not implemented in this P0 slice", false},
  };
  const auto before = snapshot(work);
  for (const auto& c : cases) {
    auto r = save(c.req, c.extra);
    EXPECT_EQ(r.exit_code, 1) << c.name;
    EXPECT_EQ(r.out, c.summary + "\n") << c.name;
    EXPECT_EQ(r.err, "error: " + c.summary + "\n") << c.name;
    std::vector<std::string> json_args = c.extra;
    json_args.push_back("--json");
    auto j = save(c.req, json_args);
    EXPECT_EQ(j.exit_code, 1) << c.name;
    EXPECT_EQ(j.err, "") << c.name;
    json o = outcome(j);
    EXPECT_EQ(o["status"], "failed");
    EXPECT_EQ(o["data"].contains("gate"), c.gate) << c.name;
    EXPECT_EQ(snapshot(work), before) << c.name;
  }
  json denied = outcome(save(absent, {"--json"}));
  EXPECT_EQ(denied["data"]["gate"]["reasons"][0]["code"], "TEMPLATE_NOT_FOUND");
  EXPECT_EQ(outcome(save(conflict, {"--json"}))["data"]["gate"]["reasons"][0]["code"],
            "ARTIFACT_EXISTS_DIFFERENT_CONTENT");

  const auto lines = jsonl();
  ASSERT_EQ(lines.size(), 2 * cases.size() + 2);
  for (const auto& l : lines) {
    EXPECT_EQ(l["command"], "save");
    EXPECT_EQ(l["exit_code"], 1);
  }
  EXPECT_EQ(lines[4]["dry_run"], true);  // the denied dry run
  EXPECT_TRUE(rows("SELECT id FROM artifact_registry", 1).empty());
}

TEST_F(SaveE2E, OverwritesFollowTheReceiptsProvenance) {
  ASSERT_EQ(save(request()).exit_code, 0);
  json changed = request();
  changed["fields"]["owner"] = "dev";
  changed["constraints"] = {{"allow_overwrite", true}};

  // the same session: a self update, silent
  auto r = save(changed);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  json receipt = json::parse(read_file(work / "docs/note-1.md.receipt.json"));
  EXPECT_EQ(receipt["overwrite_class"], "SELF_UPDATE");
  EXPECT_EQ(receipt["previous_session_id"], kSessionA);

  // another session of the same agent: a warning line, the save goes on
  changed["fields"]["owner"] = "qa";
  changed["provenance"]["session_id"] = kSessionB;
  r = save(changed);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err,
            "warning: overwrite requested by the same agent but from a different session_id (STALE_SESSION_UPDATE)\n");
  receipt = json::parse(read_file(work / "docs/note-1.md.receipt.json"));
  EXPECT_EQ(receipt["overwrite_class"], "STALE_SESSION_UPDATE");
  EXPECT_EQ(receipt["previous_session_id"], kSessionA);
  EXPECT_NE(read_file(work / "docs/note-1.md").find("Owner: qa\n"), npos);

  // another agent: denied, nothing replaced
  changed["fields"]["owner"] = "intruder";
  changed["provenance"]["agent_id"] = "CX-9";
  r = save(changed);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "save denied by gate\n");
  EXPECT_NE(read_file(work / "docs/note-1.md").find("Owner: qa\n"), npos);

  // a receipt that does not parse: the parse warning, then the review warning; the save goes on
  write_file(work / "docs/note-1.md.receipt.json", "{\"artifact_id\": ");
  changed["provenance"]["agent_id"] = "CC-1";
  r = save(changed);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.rfind("warning: failed to parse existing receipt 'docs/note-1.md.receipt.json': ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("\nwarning: existing artifact has no readable receipt provenance (MISSING_RECEIPT)\n"), npos)
      << r.err;
  receipt = json::parse(read_file(work / "docs/note-1.md.receipt.json"));
  EXPECT_EQ(receipt["overwrite_class"], "MISSING_RECEIPT");
  EXPECT_FALSE(receipt.contains("previous_session_id"));
}

TEST_F(SaveE2E, ReviewWarningsComeFirstAndADirectoryIsNeverReplaced) {
  fs::create_directories(work / "docs/note-1.md");
  json req = request();
  req["constraints"] = {{"allow_overwrite", true}};
  const std::string warning = "warning: existing artifact has no readable receipt provenance (MISSING_RECEIPT)\n";
  auto dry = save(req, {"--dry-run"});
  EXPECT_EQ(dry.exit_code, 0) << dry.err;
  EXPECT_EQ(dry.err, warning);
  EXPECT_EQ(dry.out, "dry-run: would save note-1 to docs/note-1.md\n");
  auto r = save(req);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, warning);  // "failed to read existing artifact '...': ..." holds ": "
  EXPECT_TRUE(fs::is_directory(work / "docs/note-1.md"));
  EXPECT_FALSE(fs::exists(work / "docs/note-1.md.receipt.json"));
  EXPECT_EQ(jsonl().size(), 1u);  // the dry run only
}

TEST_F(SaveE2E, ParentIdIsStoredOnlyWhenRegistered) {
  ASSERT_EQ(save(request("base")).exit_code, 0);
  json child = request("child");
  child["provenance"]["source_artifacts"] = {"base", "ignored"};
  json orphan = request("orphan");
  orphan["provenance"]["source_artifacts"] = {"nowhere"};
  ASSERT_EQ(save(child).exit_code, 0);
  ASSERT_EQ(save(orphan).exit_code, 0);
  EXPECT_EQ(rows("SELECT id, parent_id FROM artifact_registry ORDER BY id", 2),
            (std::vector<std::string>{"base\tNULL", "child\tbase", "orphan\tNULL"}));
  EXPECT_EQ(json::parse(read_file(work / "docs/orphan.md.receipt.json"))["parent_id"], "nowhere");
}

TEST_F(SaveE2E, AnUnopenableDatabaseStillSaves) {
  write_file(root / "file", "a regular file");
  env["TEVO_DB_PATH"] = (root / "file/sub/state.db").string();
  auto r = save(request());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("Saved note-1 to docs/note-1.md\n", 0), 0u);
  EXPECT_EQ(r.err.rfind("warning: failed to open database for logging: creating database directory ", 0), 0u) << r.err;
  EXPECT_TRUE(fs::exists(work / "docs/note-1.md.receipt.json"));
  EXPECT_EQ(jsonl().size(), 1u);

  // a log folder that cannot be created: the warning, and the row is still written
  env.erase("TEVO_DB_PATH");
  env["TEVO_LOG_DIR"] = (root / "file/logs").string();
  r = save(request("note-2"));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.rfind("warning: failed to write JSONL log: creating log directory ", 0), 0u) << r.err;
  EXPECT_EQ(rows("SELECT count(*) FROM execution_log", 1), std::vector<std::string>{"1"});
}

// A database that is there but does not open is said; the document and receipt are
// saved, and a later run that can open it writes the row alone (the receipt stays as
// the first run wrote it), then the next is a noop.
TEST_F(SaveE2E, ADatabaseThatDoesNotOpenIsSaidAndItsRowWrittenLater) {
  write_file(db_path, "not a database, but a file");
  auto r = save(request());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("Saved note-1 to docs/note-1.md\n", 0), 0u) << r.out;
  EXPECT_EQ(r.err.rfind("warning: registry not updated: setting database pragmas\n", 0), 0u) << r.err;
  const std::string receipt = read_file(work / "docs/note-1.md.receipt.json");
  r = save(request());
  EXPECT_EQ(r.out, "save noop: docs/note-1.md already matches requested content\n");
  EXPECT_EQ(r.err.rfind("warning: registry not updated: setting database pragmas\n", 0), 0u) << r.err;

  fs::remove(db_path);
  r = save(request(), {"--json"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  json o = outcome(r);
  EXPECT_EQ(o["summary"], "Saved note-1 to docs/note-1.md");
  EXPECT_EQ(o["changes"].size(), 2u);
  EXPECT_EQ(read_file(work / "docs/note-1.md.receipt.json"), receipt);
  EXPECT_EQ(rows("SELECT title, file_path FROM artifact_registry", 2),
            std::vector<std::string>{"Note note-1\tdocs/note-1.md"});
  EXPECT_EQ(save(request()).out, "save noop: docs/note-1.md already matches requested content\n");
}

// A close names the document by any spelling; the row keeps the save's, and the same
// save request run again after it is a noop that keeps the close. A save spelling
// its path otherwise is the same document too.
TEST_F(SaveE2E, ACloseOrSaveByAnotherSpellingKeepsTheNextSaveANoop) {
  struct Case {
    std::string name;
    std::string path;  // as the close or the second save names the document
    fs::path cwd;      // where the close runs
    bool close = true;
  };
  const std::vector<Case> cases = {
      {"as saved", "docs/note-1.md", work},
      {"./", "./docs/note-1.md", work},
      {"absolute", (work / "docs/note-1.md").string(), work},
      {"//", "docs//note-1.md", work},
      {"/./", "docs/./note-1.md", work},
      {"from inside docs", "note-1.md", work / "docs"},
      {"a save spelled ./", "./docs/note-1.md", work, false},
  };
  for (const auto& c : cases) {
    fs::remove_all(work / "docs");
    exec_sql("DELETE FROM artifact_registry");
    ASSERT_EQ(save(request()).exit_code, 0) << c.name;
    if (c.close) {
      auto closed = run_program(
          "dalm-close",
          {"--artifact-path", c.path, "--terminal-kind", "blocked", "--summary", "waits", "--blocker-reason", "review"},
          "", c.cwd);
      ASSERT_EQ(closed.exit_code, 0) << c.name << closed.out << closed.err;
      auto again = save(request());
      EXPECT_EQ(again.out, "save noop: docs/note-1.md already matches requested content\n") << c.name;
      EXPECT_TRUE(json::parse(read_file(work / "docs/note-1.md.receipt.json")).contains("closed_at")) << c.name;
      EXPECT_EQ(rows("SELECT status, file_path FROM artifact_registry", 2),
                std::vector<std::string>{"complete\tdocs/note-1.md"})
          << c.name;
    } else {
      json respelled = request();
      respelled["output_path"] = c.path;
      auto again = save(respelled);
      EXPECT_EQ(again.out, "save noop: ./docs/note-1.md already matches requested content\n") << c.name;
    }
  }
}

// The receipt beside a document is that document's, whatever spelling of it the save
// request gives: the unchanged save after a close is a noop that keeps the close and
// the one row of the receipt's artifact; with that row gone, the row alone is written
// again from the receipt (its id, spelling and status).
TEST_F(SaveE2E, AnUnchangedSaveByAnyPathOfTheDocumentKeepsItsCloseAndItsRow) {
  fs::create_directories(work / "docs");
  fs::create_symlink("docs", work / "via");
  struct Case {
    std::string name;
    std::string path;                     // as the second save names the document
    fs::path cwd;                         // where it runs
    std::optional<std::string> first_id;  // the artifact_id of the first save, none: the stem
    bool row_gone = false;
  };
  const std::vector<Case> cases = {
      {"absolute", (work / "docs/note-1.md").string(), work, std::nullopt},
      {"through a linked folder", "via/note-1.md", work, std::nullopt},
      {"from inside the folder", "note-1.md", work / "docs", std::nullopt},
      {"./", "./docs/note-1.md", work, std::nullopt},
      {"//", "docs//note-1.md", work, std::nullopt},
      {"/./", "docs/./note-1.md", work, std::nullopt},
      {"without the artifact_id of the receipt", "docs/note-1.md", work, "AR-7"},
      {"through a linked folder, the row gone", "via/note-1.md", work, "AR-7", true},
  };
  for (const auto& c : cases) {
    fs::remove_all(work / "docs");
    fs::create_directories(work / "docs");
    exec_sql("DELETE FROM artifact_registry");
    json first = request();
    if (c.first_id) first["artifact_id"] = *c.first_id;
    ASSERT_EQ(save(first).exit_code, 0) << c.name;
    auto closed = run_program("dalm-close", {"--artifact-path", "docs/note-1.md", "--terminal-kind", "blocked",
                                             "--summary", "waits", "--blocker-reason", "review"});
    ASSERT_EQ(closed.exit_code, 0) << c.name << closed.err;
    if (c.row_gone) exec_sql("DELETE FROM artifact_registry");
    const std::string receipt = read_file(work / "docs/note-1.md.receipt.json");

    json respelled = request();
    respelled["output_path"] = c.path;
    write_file(work / "again.json", respelled.dump());
    auto again = run_program("dalm-save", {"--from", (work / "again.json").string()}, "", c.cwd);
    EXPECT_EQ(again.exit_code, 0) << c.name << again.err;
    const std::string id = c.first_id.value_or("note-1");
    EXPECT_EQ(again.out.substr(0, again.out.find('\n') + 1),
              c.row_gone ? "Saved " + id + " to " + c.path + "\n"
                         : "save noop: " + c.path + " already matches requested content\n")
        << c.name;
    EXPECT_EQ(read_file(work / "docs/note-1.md.receipt.json"), receipt) << c.name;  // the close stays
    EXPECT_EQ(rows("SELECT id, status, file_path FROM artifact_registry", 3),
              std::vector<std::string>{id + "\tcomplete\tdocs/note-1.md"})
        << c.name;
  }
}

// With docs a link retargeted while the save runs, every write of the save stays in
// the folder it locked: nothing lands in the link's new target, no temporary file stays
// behind, and the save ends as it began. The save is held at its receipt's rename
// until the link has been changed.
TEST_F(SaveE2E, AFolderLinkRetargetedDuringTheSaveMovesNoneOfItsWrites) {
  const auto strace = usable_strace(env);
  if (!strace) GTEST_SKIP() << "strace is missing or cannot trace here";
  fs::create_directories(work / "a");
  fs::create_directories(work / "b");
  fs::create_directory_symlink("a", work / "docs");
  ASSERT_EQ(save(request()).exit_code, 0);
  write_file(work / "b/note-1.md", "another folder's document\n");
  const auto b_before = tevo_testing::files_below(work / "b", true);
  json changed = request();
  changed["title"] = "Renamed";
  changed["constraints"] = {{"allow_overwrite", true}};
  write_file(work / "req.json", changed.dump());

  tevo_testing::RunResult r;
  std::atomic<bool> done{false};
  std::thread saving([&] {
    r = run_traced(*strace,
                   {"-f", "-o", "/dev/null", "-e", "trace=renameat", "-e", "inject=renameat:delay_enter=500000:when=1",
                    tevo_testing::bin_path("dalm-save").string(), "--from", "req.json"});
    done = true;
  });
  // the spare is made just before the receipt is renamed into place
  while (!fs::exists(work / "a/.note-1.md.receipt~") && !done) std::this_thread::yield();
  fs::remove(work / "docs");
  fs::create_directory_symlink("b", work / "docs");
  saving.join();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("Saved note-1 to docs/note-1.md\n", 0), 0u) << r.out;
  EXPECT_EQ(json::parse(read_file(work / "a/note-1.md.receipt.json"))["title"], "Renamed");
  EXPECT_NE(read_file(work / "a/note-1.md").find("# Renamed\n"), npos);
  EXPECT_EQ(tevo_testing::files_below(work / "a").size(), 2u);  // the document and its receipt, nothing else
  EXPECT_EQ(tevo_testing::files_below(work / "b", true), b_before);
}

TEST_F(SaveE2E, EightSavesStartedAtOnceAllLand) {
  constexpr int kRuns = 8;
  for (int i = 0; i < kRuns; ++i)
    write_file(work / ("req" + std::to_string(i) + ".json"), request("doc-" + std::to_string(i)).dump());
  for (const auto& r : save_all_at_once(kRuns)) {
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }
  for (int i = 0; i < kRuns; ++i) {
    EXPECT_TRUE(fs::exists(work / ("docs/doc-" + std::to_string(i) + ".md"))) << i;
    EXPECT_TRUE(fs::exists(work / ("docs/doc-" + std::to_string(i) + ".md.receipt.json"))) << i;
  }
  EXPECT_EQ(rows("SELECT count(*) FROM artifact_registry", 1), std::vector<std::string>{"8"});
  EXPECT_EQ(rows("SELECT count(*) FROM execution_log", 1), std::vector<std::string>{"8"});
  EXPECT_EQ(jsonl().size(), 8u);
}

// Saves of one document run one after another: after 8 saves started at once with
// different titles, document, receipt and row hold the same one, from a saved
// document and from none.
TEST_F(SaveE2E, EightSavesOfOneDocumentAgreeAfterEachRound) {
  constexpr int kRuns = 8;
  for (int i = 0; i < kRuns; ++i) {
    json req = request();
    req["title"] = "Title " + std::to_string(i);
    req["constraints"] = {{"allow_overwrite", true}};
    write_file(work / ("req" + std::to_string(i) + ".json"), req.dump());
  }
  for (int round = 0; round < 6; ++round) {
    const bool from_none = round % 2 == 1;
    if (from_none) {
      fs::remove_all(work / "docs");
      rows("DELETE FROM artifact_registry", 1);
    }
    for (const auto& r : save_all_at_once(kRuns)) {
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(r.err, "") << round;
    }
    const std::string doc = read_file(work / "docs/note-1.md");
    const json receipt = json::parse(read_file(work / "docs/note-1.md.receipt.json"));
    const std::string title = receipt["title"];
    EXPECT_NE(doc.find("\n# " + title + "\n"), npos) << round << doc;
    EXPECT_EQ(receipt["bytes_written"], doc.size()) << round;
    EXPECT_EQ(rows("SELECT title FROM artifact_registry", 1), std::vector<std::string>{title}) << round;
  }
}

// An output path ending in "/" or "/." names the file doc.md in docs: a save there
// fails at the document, which cannot be written under that name, and leaves only the
// folder docs; the gate's verdict stays as it was.
TEST_F(SaveE2E, AnOutputPathEndingInASeparatorCreatesOnlyTheNamedParent) {
  for (const std::string path : {"docs/doc.md/", "docs/doc.md/."}) {
    fs::remove_all(work / "docs");
    json req = request();
    req["output_path"] = path;
    write_file(work / "req.json", req.dump());
    const auto verdict = [&] { return run_program("tevo-gate", {"save", "--from", "req.json"}).out; };
    const std::string before = verdict();
    EXPECT_EQ(before, "save gate allow for doc\n") << path;
    auto r = save(req);
    EXPECT_EQ(r.exit_code, 1) << path;
    EXPECT_EQ(r.out, "") << path;
    EXPECT_EQ(snapshot(work), (std::map<std::string, std::string>{{"docs", "<dir>"}})) << path;
    EXPECT_TRUE(rows("SELECT id FROM artifact_registry", 1).empty()) << path;
    EXPECT_EQ(verdict(), before) << path;
  }
}

TEST_F(SaveE2E, ConfigErrorsEndBeforeAnythingIsRead) {
  write_file(root / "bad.toml", "[paths\n");
  auto r = save(request(), {"--config", (root / "bad.toml").string()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "config error: parsing config TOML from " + (root / "bad.toml").string() + "\n");
  EXPECT_EQ(r.err, "error: parsing config TOML from " + (root / "bad.toml").string() + "\n");
  EXPECT_FALSE(db_exists());
  auto usage = save_args({"--from"});
  EXPECT_EQ(usage.exit_code, 2);
  auto twice = save_args({"--from", "a", "--from", "b"});
  EXPECT_EQ(twice.exit_code, 2);
  auto version = save_args({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, "dalm-save 0.1.0\n");
}

}  // namespace
}  // namespace dalm_save

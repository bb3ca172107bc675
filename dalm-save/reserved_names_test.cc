// A name reserved beside a document (its pending copy ".X.new~", its spare
// ".X.receipt~") is no document: every writer refuses it where it would take the lock,
// dry runs too, and touches nothing beside it; a plan reports as before.
#include "save_fixture.h"

#include <gtest/gtest.h>

namespace dalm_save {
namespace {

using nlohmann::json;
using tevo_testing::write_file;
using Words = std::vector<std::string>;

// Each test starts from one saved docs/note-1.md, then plants Markdown at both reserved names
// beside it, a registry row whose file_path is the spare's name, and one request file per reserved
// name, new.json and receipt.json.
class ReservedNameE2E : public SaveE2E {
 protected:
  void SetUp() override {
    SaveE2E::SetUp();
    // This first save creates docs/, the document and the database, so exec_sql below has a
    // database to open and the planted names stand beside a real document.
    ASSERT_EQ(save(request()).exit_code, 0);
    // another agent's Markdown at both names: to docs/note-1.md's next writer, a save of
    // it cut short
    write_file(work / "docs/.note-1.md.new~", "# planted\n");
    write_file(work / "docs/.note-1.md.receipt~", "# planted too\n");
    // The row 'planted' lets dalm-close --artifact-id reach the reserved name only through the
    // row's file_path, never through an argument.
    exec_sql(
        "INSERT INTO artifact_registry (id, type, status, title, file_path, schema_version, tool_version, "
        "slots_total, slots_filled, agent_id, session_id) VALUES ('planted', 'note', 'created', 'P', "
        "'docs/.note-1.md.receipt~', '1.2', '0.1.0', 0, 0, 'CC-2', 'x')");
    // Each request overwrites a reserved name with allow_overwrite set, so the planted file
    // already standing there is not by itself a reason for the gate to deny.
    for (const char* name : {"new", "receipt"}) {
      json r = request();
      r["output_path"] = std::string("docs/.note-1.md.") + name + "~";
      r["constraints"] = {{"allow_overwrite", true}};
      write_file(work / (std::string(name) + ".json"), r.dump());
    }
  }

  // The text every writer gives for a reserved name: refused("new") is "docs/.note-1.md.new~ is a
  // name reserved beside docs/note-1.md".
  static std::string refused(const std::string& name) {
    return "docs/.note-1.md." + name + "~ is a name reserved beside docs/note-1.md";
  }
};

// Each case runs twice, plain and with --json, and after both the work folder must match the
// snapshot taken before any case ran.
TEST_F(ReservedNameE2E, EveryWriterRefusesItAndTouchesNothing) {
  const Words close_by_path = {"--artifact-path",  "docs/.note-1.md.new~",
                               "--terminal-kind",  "blocked",
                               "--summary",        "s",
                               "--blocker-reason", "r"};
  const Words close_by_id = {"--artifact-id", "planted", "--terminal-kind",  "blocked",
                             "--summary",     "s",       "--blocker-reason", "r"};
  const Words render = {"render", "note", "--output", "docs/.note-1.md.new~", "--var", "title", "T"};
  // exit_code sets what standard error holds: the cases exiting 1 print "error: " and the message
  // there, while dalm-fill exits 10 and prints nothing there.
  struct Case {
    std::string program;
    Words args;
    std::string name;  // the reserved name given
    int exit_code;
  } cases[] = {
      {"dalm-save", {"--from", "new.json"}, "new", 1},
      {"dalm-save", {"--from", "receipt.json", "--dry-run"}, "receipt", 1},
      {"dalm-close", close_by_path, "new", 1},
      {"dalm-close", tevo_testing::concat(close_by_path, {"--dry-run"}), "new", 1},
      {"dalm-close", close_by_id, "receipt", 1},  // through the row's path
      {"dalm-fill", {"docs/.note-1.md.new~", "--slot", "summary", "X"}, "new", 10},
      {"dalm-fill", {"docs/.note-1.md.receipt~", "--slot", "summary", "X", "--dry-run"}, "receipt", 10},
      {"dalm-init", render, "new", 1},
      {"dalm-init", tevo_testing::concat(render, {"--force"}), "new", 1},
      {"dalm-init", tevo_testing::concat(render, {"--dry-run"}), "new", 1},
      {"tevo-gate", {"save", "--from", "receipt.json"}, "receipt", 1},
      {"tevo-gate", {"save", "--from", "new.json", "--dry-run"}, "new", 1},
  };
  // Files, the 14-column registry rows and the log length are taken once before all cases, so a
  // change by any case fails the checks after the loop.
  const auto files = snapshot(work);
  const auto registry = rows("SELECT * FROM artifact_registry ORDER BY id", 14);
  const auto log = jsonl().size();
  for (const auto& c : cases) {
    const std::string said = refused(c.name);
    auto r = run_program(c.program, c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.program << " " << c.args.back() << r.err;
    EXPECT_EQ(r.out, said + "\n") << c.program << " " << c.args.back();
    EXPECT_EQ(r.err, c.exit_code == 1 ? "error: " + said + "\n" : "") << c.program << " " << c.args.back();
    // The --json run must fail with the same summary; it is not checked for its exit code.
    auto o = outcome(run_program(c.program, tevo_testing::concat(c.args, {"--json"})));
    EXPECT_EQ(o["status"], "failed") << c.program;
    EXPECT_EQ(o["summary"], said) << c.program;
    EXPECT_EQ(snapshot(work), files) << c.program << " " << c.args.back();
  }
  EXPECT_EQ(rows("SELECT * FROM artifact_registry ORDER BY id", 14), registry);
  EXPECT_EQ(jsonl().size(), log);  // not recorded
  // The database's execution_log count must equal the JSONL line count taken before: neither store
  // gained a line.
  EXPECT_EQ(rows("SELECT count(*) FROM execution_log", 1), Words{std::to_string(log)});

  // the next writer of docs/note-1.md takes the names for its cut-short save's, as ever
  EXPECT_EQ(run_program("dalm-fill", {"docs/note-1.md", "--slot", "next", "soon"}).exit_code, 0);
  // After a fill of the real document succeeds, nothing is left at the pending-copy name.
  EXPECT_FALSE(std::filesystem::exists(work / "docs/.note-1.md.new~"));
}

// --explain is not refused for a reserved name: each program exits 0, prints its usual plan
// heading and changes no file.
TEST_F(ReservedNameE2E, PlansReportAsBefore) {
  struct Case {
    std::string program;
    Words args;
    std::string plan;
  } cases[] = {
      {"dalm-save", {"--from", "new.json", "--explain"}, "dalm-save"},
      {"dalm-close",
       {"--artifact-path", "docs/.note-1.md.new~", "--terminal-kind", "done", "--summary", "s", "--explain"},
       "dalm-close"},
      {"dalm-fill", {"docs/.note-1.md.new~", "--slot", "summary", "X", "--explain"}, "dalm-fill"},
      {"dalm-init",
       {"render", "note", "--output", "docs/.note-1.md.new~", "--var", "title", "T", "--explain"},
       "dalm-init render"},
      {"tevo-gate", {"save", "--from", "new.json", "--explain"}, "tevo-gate save"},
  };
  const auto files = snapshot(work);
  for (const auto& c : cases) {
    auto r = run_program(c.program, c.args);
    EXPECT_EQ(r.exit_code, 0) << c.program << r.out << r.err;
    // Only the first line is compared; for dalm-init and tevo-gate the heading also names the
    // subcommand.
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "Execution plan for " + c.plan) << c.program;
  }
  EXPECT_EQ(snapshot(work), files);
}

}  // namespace
}  // namespace dalm_save

// dalm-init render, run as a program.
#include "init_fixture.h"

#include <filesystem>
#include <sys/stat.h>

namespace dalm_init {
namespace {

using tevo_testing::read_file;
using tevo_testing::write_file;
namespace fs = std::filesystem;

// The two variables the wo template requires; without them render fails with "missing required
// vars for template 'wo': title, target_env".
const std::vector<std::string> kWoVars = {"--var", "title", "T", "--var", "target_env", "prod"};

// Returns a copy of `a` with `b` appended, so each case can add kWoVars after its own words.
std::vector<std::string> cat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(InitE2E, RenderFillsSlotsWritesAndRecords) {
  write_file(work / "objective.md", "From a file\n");
  // Three slot fills: plan from --slot, objective from a file, then standard input aimed at plan
  // again. The summary counts all three entries of the slot list, but the stdin text never reaches
  // the document because plan is already filled.
  auto r = init(cat({"--json", "render", "wo", "--output", "out/doc.md", "--slot", "plan", "Step one", "--slot-file",
                     "objective", "objective.md", "--slot-stdin", "plan"},
                    kWoVars),
                "ignored: plan is filled already\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto o = outcome(r);
  EXPECT_EQ(o["status"], "applied");
  EXPECT_EQ(o["summary"], "Rendered wo to out/doc.md (3 slot fills)");
  EXPECT_EQ(o["changes"], nlohmann::json::parse(R"([{"kind": "file", "target": "out/doc.md", "action": "create"}])"));
  // The counts come from the final text: the wo body holds three slots, plan and objective are
  // filled, and one stays empty.
  EXPECT_EQ(o["data"], nlohmann::json::parse(R"({"dry_run": false, "output": "out/doc.md", "slots_filled": 2,
      "slots_remaining": 1, "slots_total": 3, "template": "wo"})"));
  const std::string doc = read_file(work / "out/doc.md");
  // The wo_number placeholder stays literal because render takes no number.
  EXPECT_NE(doc.find("# WO-${wo_number}: T\n"), npos) << doc;  // no number: render takes none
  // The date variable defaults to today's operational date when no --var names it.
  EXPECT_NE(doc.find("| Date | " + today() + " |"), npos) << doc;
  EXPECT_NE(doc.find("<!-- TEVO:SLOT plan START -->\nStep one\n<!-- TEVO:SLOT plan END -->"), npos) << doc;
  EXPECT_NE(doc.find("<!-- TEVO:SLOT objective START -->\nFrom a file\n"), npos) << doc;
  EXPECT_EQ(doc.find("ignored"), npos) << doc;

  auto log = jsonl();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["command"], "render");
  EXPECT_EQ(log[0]["output_path"], "out/doc.md");
  // One execution row, not a dry run, with the program's name as session_id.
  EXPECT_EQ(rows("SELECT command, output_path, dry_run, session_id FROM execution_log", 4),
            std::vector<std::string>{"render\tout/doc.md\t0\tdalm-init"});
  // Render registers no artifact and draws no counter value.
  EXPECT_TRUE(rows("SELECT id FROM artifact_registry", 1).empty());
  EXPECT_TRUE(rows("SELECT id FROM counters", 1).empty());

  // a template given by path; undeclared variables are substituted, unknown placeholders stay
  write_file(work / "t/note.toml",
             "[meta]\ntemplate_name = \"n\"\nschema_version = \"3\"\n"
             "[[fields]]\nname = \"need\"\nrequired = true\n");
  // The body uses a required field, an undeclared variable, the date and a name nothing supplies.
  write_file(work / "t/note.body.md", "${need}|${extra}|${date}|${other}\n");
  // need="" still counts as present. extra is given twice and the later value 2 wins. An explicit
  // date D replaces today. So the body renders to "|2|D|${other}".
  auto p = init({"render", "t/note.toml", "--output", "note.md", "--var", "need", "", "--var", "extra", "1", "--var",
                 "extra", "2", "--var", "date", "D"});
  ASSERT_EQ(p.exit_code, 0) << p.err;
  // Without --json the output is the summary line followed by one indented change line.
  EXPECT_EQ(p.out, "Rendered note to note.md (0 slot fills)\n  [file] note.md -> create\n");
  EXPECT_EQ(read_file(work / "note.md"), "|2|D|${other}\n");
}

// The three counts are those of the final text, as a save counts them: envelopes the
// template leaves blank or already fills are slots too.
TEST_F(InitE2E, RenderCountsTheSlotsOfTheFinalText) {
  write_file(work / "t/env.toml", "[meta]\ntemplate_name = \"env\"\nschema_version = \"1\"\n");
  // Slot a is an empty envelope, b is already filled with "ready", and c is an agent marker that
  // --slot fills. That gives a total of 3: b and c filled, a remaining.
  write_file(work / "t/env.body.md",
             "<!-- TEVO:SLOT a START -->\n\n<!-- TEVO:SLOT a END -->\n"
             "<!-- TEVO:SLOT b START -->\nready\n<!-- TEVO:SLOT b END -->\n{{AGENT:c}}\n");
  // A dry run reports the same counts as a real one, since both come from the same rendered text.
  for (const bool dry : {true, false}) {
    std::vector<std::string> args = {"--json", "render", "t/env", "--output", "env.md", "--slot", "c", "C"};
    if (dry) args.push_back("--dry-run");
    auto r = init(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto d = outcome(r)["data"];
    EXPECT_EQ(d["slots_total"], 3) << dry;
    EXPECT_EQ(d["slots_filled"], 2) << dry;
    EXPECT_EQ(d["slots_remaining"], 1) << dry;
  }
}

TEST_F(InitE2E, RenderPlanAndDryRunWriteNoDocument) {
  // --explain prints the plan and stops before rendering. The slot list, standard input included,
  // is still read first.
  auto plan =
      init(cat({"--explain", "render", "wo", "--output", "x.md", "--slot", "plan", "p", "--slot-stdin", "objective"},
               kWoVars),
           "from stdin");
  ASSERT_EQ(plan.exit_code, 0) << plan.err;
  const std::string templates = TEVO_EXAMPLE_TEMPLATES;
  // Variables appear sorted by name, and slots appear as the slot list holds them: --slot pairs
  // first, then the stdin slot.
  EXPECT_EQ(plan.out,
            "Execution plan for dalm-init render\n"
            "Execution plan:\n"
            "  1. config_source: default (~/.config/tevo-tools/config.toml)\n"
            "  2. template: wo\n"
            "  3. template_schema: " +
                templates +
                "/wo.toml\n"
                "  4. template_body: " +
                templates +
                "/wo.body.md\n"
                "  5. output: x.md\n"
                "  6. variables: date=" +
                today() +
                ", target_env=prod, title=T\n"
                "  7. slots: plan, objective\n"
                "  8. dry_run: false\n"
                "  9. schema_version: 1.0\n"
                "  10. tool_version: 0.1.0\n");
  // A plan records nothing.
  EXPECT_FALSE(fs::exists(state / "logs/execution.jsonl"));

  // the plan reads slot files first, and checks the required variables
  auto missing_file = init({"--explain", "render", "wo", "--output", "x.md", "--slot-file", "plan", "nope.md", "--var",
                            "title", "T", "--var", "target_env", "p"});
  EXPECT_EQ(missing_file.exit_code, 1);
  EXPECT_EQ(missing_file.out, "cannot read slot file 'nope.md': No such file or directory\n");
  auto missing_var = init({"--explain", "render", "wo", "--output", "x.md"});
  EXPECT_EQ(missing_var.exit_code, 1);
  // Missing names are listed in the order the schema lists its required fields.
  EXPECT_EQ(missing_var.out, "missing required vars for template 'wo': title, target_env\n");
  // The failure message goes to standard output; standard error stays empty.
  EXPECT_EQ(missing_var.err, "");

  write_file(work / "x.md", "other text");
  // A dry run skips the existence check, so --force over existing text only plans and leaves the
  // file untouched.
  auto dry =
      init(cat({"--json", "render", "wo", "--output", "x.md", "--dry-run", "--force", "--slot", "plan", "p"}, kWoVars));
  ASSERT_EQ(dry.exit_code, 0) << dry.err;
  auto o = outcome(dry);
  EXPECT_EQ(o["status"], "planned");
  EXPECT_EQ(o["summary"], "dry-run: would render wo to x.md (1 slot fills)");
  EXPECT_EQ(o["data"]["dry_run"], true);
  EXPECT_EQ(read_file(work / "x.md"), "other text");
  auto log = jsonl();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["command"], "render --dry-run");
  // A dry run records a null output path; the database row shows NULL and dry_run 1.
  EXPECT_TRUE(log[0]["output_path"].is_null());
  EXPECT_EQ(rows("SELECT command, output_path, dry_run FROM execution_log", 3),
            std::vector<std::string>{"render --dry-run\tNULL\t1"});
}

TEST_F(InitE2E, RenderLeavesAnExistingOutputAloneUnlessForced) {
  const auto args = cat({"render", "wo", "--output", "x.md"}, kWoVars);
  ASSERT_EQ(init(args).exit_code, 0);
  const std::string rendered = read_file(work / "x.md");

  // The same text at the output is a noop that is still recorded, making two JSONL lines.
  auto same = init(args);
  ASSERT_EQ(same.exit_code, 0) << same.err;
  EXPECT_EQ(same.out, "render noop: x.md already matches requested content\n");
  EXPECT_EQ(jsonl().size(), 2u);  // recorded

  write_file(work / "x.md", "edited by hand");
  // Different text is a noop too, but it is not recorded and the file keeps its edit.
  auto other = init(args);
  ASSERT_EQ(other.exit_code, 0) << other.err;
  EXPECT_EQ(other.out, "render noop: x.md already exists (use --force to overwrite)\n");
  EXPECT_EQ(read_file(work / "x.md"), "edited by hand");
  EXPECT_EQ(jsonl().size(), 2u);  // not recorded

  // --force replaces the file. The change is still reported as "create", and the content equals
  // the first render.
  auto forced = init(cat(args, {"--force"}));
  ASSERT_EQ(forced.exit_code, 0) << forced.err;
  EXPECT_EQ(forced.out, "Rendered wo to x.md (0 slot fills)\n  [file] x.md -> create\n");
  EXPECT_EQ(read_file(work / "x.md"), rendered);

  // a dangling link holds the name: it is not followed or replaced without --force
  fs::create_symlink(root / "elsewhere.md", work / "link.md");
  // The link is only checked for existence and never followed: no elsewhere.md appears.
  auto linked = init(cat({"render", "wo", "--output", "link.md"}, kWoVars));
  EXPECT_EQ(linked.exit_code, 0) << linked.err;
  EXPECT_EQ(linked.out, "render noop: link.md already exists (use --force to overwrite)\n");
  EXPECT_TRUE(fs::is_symlink(work / "link.md"));
  EXPECT_FALSE(fs::exists(root / "elsewhere.md"));

  // a FIFO found at the output is not read (that would wait for a writer): other content
  ASSERT_EQ(::mkfifo((work / "fifo.md").c_str(), 0600), 0);
  // The FIFO is not opened for reading (only regular files are compared), so it counts as other
  // content and the run does not block.
  auto fifo = init(cat({"render", "wo", "--output", "fifo.md"}, kWoVars));
  EXPECT_EQ(fifo.exit_code, 0) << fifo.err;
  EXPECT_EQ(fifo.out, "render noop: fifo.md already exists (use --force to overwrite)\n");

  fs::create_directories(work / "dir.md");
  // A directory at the output is a plain noop without --force.
  auto dir = init(cat({"render", "wo", "--output", "dir.md"}, kWoVars));
  EXPECT_EQ(dir.exit_code, 0);
  EXPECT_EQ(dir.out, "render noop: dir.md already exists (use --force to overwrite)\n");
  auto dir_forced = init(cat({"render", "wo", "--output", "dir.md", "--force"}, kWoVars));
  EXPECT_EQ(dir_forced.exit_code, 1);
  // With --force the rename onto the directory fails. rfind(prefix, 0) == 0 checks only the
  // message's start.
  EXPECT_EQ(dir_forced.out.rfind("atomic write failed: renaming temp file to dir.md", 0), 0u) << dir_forced.out;
}

TEST_F(InitE2E, RenderFailuresLeaveNoOutput) {
  write_file(work / "file", "a regular file");
  // Content that the slot-file read rejects as invalid UTF-8.
  write_file(work / "bad.md", "\xff");
  const std::string wo_tpl = TEVO_EXAMPLE_TEMPLATES;
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string out;
    std::string err;
    std::string output;  // the path that must not exist afterwards
  };
  // Each case fails at a different step: template lookup, creating the parent under a regular
  // file, filling an unknown slot (which also warns on stderr), an invalid slot file, invalid
  // stdin, and trailing-slash outputs.
  const Case cases[] = {
      {{"render", "nope", "--output", "o.md"}, "", "template schema not found: " + wo_tpl + "/nope.toml\n", "", "o.md"},
      {cat({"render", "wo", "--output", "file/sub/o.md"}, kWoVars), "",
       "failed to create output dir 'file/sub': Not a directory\n", "", "file/sub"},
      {cat({"render", "wo", "--output", "o.md", "--slot", "nope", "x"}, kWoVars), "",
       "slot fill error for 'nope': slot 'nope' not found outside code blocks\n",
       "warning: slot 'nope' has no envelope wrapper (legacy mode). Consider running expand_slot_envelopes().\n",
       "o.md"},
      {cat({"render", "wo", "--output", "o.md", "--slot-file", "plan", "bad.md"}, kWoVars), "",
       "cannot read slot file 'bad.md': stream did not contain valid UTF-8\n", "", "o.md"},
      {cat({"render", "wo", "--output", "o.md", "--slot-stdin", "plan"}, kWoVars), "\xc0\x80",
       "failed to read stdin for slot 'plan': stream did not contain valid UTF-8\n", "", "o.md"},
      // a trailing slash names a folder: nothing is created, the write fails
      {cat({"render", "wo", "--output", "nd/"}, kWoVars), "", "atomic write failed: renaming temp file to nd/\n", "",
       "nd"},
      {cat({"render", "wo", "--output", "nd/sub/", "--force"}, kWoVars), "",
       "atomic write failed: renaming temp file to nd/sub/\n", "", "nd"},
  };
  // Every case exits 1 and leaves neither its output nor any created folder behind.
  for (const auto& c : cases) {
    auto r = init(c.args, c.input);
    EXPECT_EQ(r.exit_code, 1) << c.out;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(fs::exists(work / c.output)) << c.out;
  }
  // No failure is recorded: the JSONL log is never created.
  EXPECT_FALSE(fs::exists(state / "logs/execution.jsonl"));
}

TEST_F(InitE2E, RenderTemplateFilesAreReadOnlyWhenRegular) {
  // a FIFO as the schema or the body: the read error at once, no wait for a writer
  write_file(work / "t/fifo.body.md", "# x\n");
  write_file(work / "t/fifo2.toml", "[meta]\ntemplate_name = \"x\"\nschema_version = \"1\"\n");
  // One template has a FIFO as its schema, the other a FIFO as its body.
  for (const char* fifo : {"t/fifo.toml", "t/fifo2.body.md"}) ASSERT_EQ(::mkfifo((work / fifo).c_str(), 0600), 0);
  // The binary runs under timeout 20, so a blocking read would end in exit 124 rather than hang
  // the test.
  const std::string dalm_init = fs::absolute(tevo_testing::bin_path("dalm-init")).string();
  const struct {
    const char* tpl;
    std::string summary;
  } cases[] = {
      {"t/fifo.toml", "template error: reading template schema t/fifo.toml"},
      {"t/fifo2.toml", "template error: reading template body t/fifo2.body.md"},
  };
  for (const auto& c : cases) {
    auto r =
        tevo_testing::run("/usr/bin/timeout", {"20", dalm_init, "render", c.tpl, "--output", "o.md"}, env, "", work);
    // Exit 1 shows the FIFO failed at once as a read error instead of waiting for a writer.
    EXPECT_EQ(r.exit_code, 1) << c.tpl << " (124: it waited)";
    EXPECT_EQ(r.out, c.summary + "\n");
  }
  EXPECT_FALSE(fs::exists(work / "o.md"));
}

TEST_F(InitE2E, RenderRunningOutOfMemoryEndsInTheFailedOutcome) {
  // The test is skipped where a memory limit cannot be applied.
  if (auto why = tevo_testing::memory_limit_unusable(); !why.empty()) GTEST_SKIP() << why;
  // 40u << 20 bytes, i.e. 40 MiB of 'a'.
  write_file(work / "big-slot.md", std::string(40u << 20, 'a'));
  const struct {
    std::vector<std::string> slot_file;
    std::string summary_end;
  } cases[] = {
      {{"plan", "/dev/zero"}, "cannot read slot file '/dev/zero': Cannot allocate memory\n"},
      // read, but too large to fill (or count) within the limit
      {{"plan", "big-slot.md"}, ": Cannot allocate memory\n"},
  };
  for (const auto& c : cases) {
    auto r = run_program_in_low_memory(
        "dalm-init", cat(cat({"render", "wo", "--output", "o.md", "--slot-file"}, c.slot_file), kWoVars));
    EXPECT_EQ(r.exit_code, 1) << c.summary_end << r.err;
    // Only the end is checked, because the big slot may fail while filling or while counting, each
    // with its own prefix.
    EXPECT_TRUE(r.out.ends_with(c.summary_end)) << r.out;
  }
  EXPECT_FALSE(fs::exists(work / "o.md"));
}

TEST_F(InitE2E, RenderRecordsInTheLogEvenWithoutADatabase) {
  write_file(root / "file", "a regular file");
  // The database path lies under a regular file, so the database cannot open.
  env["TEVO_DB_PATH"] = (root / "file/state.db").string();
  auto r = init(cat({"render", "wo", "--output", "x.md"}, kWoVars));
  // The run still succeeds: an unopenable database is silent, and the JSONL line is still written.
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(jsonl().size(), 1u);
}

}  // namespace
}  // namespace dalm_init

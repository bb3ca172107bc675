// dalm-init wo, ar and --template, run as a program.
#include "init_fixture.h"
#include "run.h"
#include "run_detail.h"

#include <fmt/format.h>

#include <functional>
#include <set>
#include <thread>

namespace dalm_init {
namespace {

using tevo_testing::read_file;
using tevo_testing::write_file;
namespace fs = std::filesystem;

TEST_F(InitE2E, WorkOrderIsNumberedWrittenRegisteredAndRecorded) {
  auto r = init({"wo", "--title", "Fix login", "--target", "prod"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Created WO-001_fix-login.md (3 slots)\n  [file] WO-001_fix-login.md -> create\n");
  EXPECT_EQ(r.err, "");
  // The day's first work order takes number 1, padded to three digits; the title "Fix login"
  // becomes the slug "fix-login" in the file name.
  const std::string doc = read_file(work / "outputs/WO-001_fix-login.md");
  EXPECT_NE(doc.find("# WO-001: Fix login\n"), npos) << doc;
  // No --priority was given, so the row shows P1; --target fills the Target row, and the Date row
  // is the run's operational date.
  EXPECT_NE(doc.find("| Date | " + today() + " |\n| Priority | P1 |\n| Target | prod |"), npos) << doc;
  // The bundled template's bare slot markers come out wrapped in a TEVO:SLOT envelope named after
  // the slot.
  EXPECT_NE(doc.find("<!-- TEVO:SLOT objective START -->\n{{AGENT:objective"), npos) << doc;

  // The second argument of rows matches the number of selected columns; each row comes back
  // tab-joined. The registry keeps the output path relative, as "./outputs/…", with status
  // "created" and agent "dalm-init".
  EXPECT_EQ(rows("SELECT id, type, status, file_path, agent_id FROM artifact_registry", 5),
            std::vector<std::string>{"WO-001\tWO\tcreated\t./outputs/WO-001_fix-login.md\tdalm-init"});
  // The execution log row names the subcommand "wo" as the command, exit code 0 and no dry run,
  // with the tool name as session id.
  EXPECT_EQ(rows("SELECT tool, command, exit_code, output_path, dry_run, session_id FROM execution_log", 6),
            std::vector<std::string>{"dalm-init\two\t0\t./outputs/WO-001_fix-login.md\t0\tdalm-init"});
  auto log = jsonl();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["command"], "wo");
  // The logged args are the words exactly as given, subcommand first, not a normalised form.
  EXPECT_EQ(log[0]["args"], nlohmann::json({"wo", "--title", "Fix login", "--target", "prod"}));
  EXPECT_EQ(log[0]["output_path"], "./outputs/WO-001_fix-login.md");
  EXPECT_EQ(log[0]["dry_run"], false);

  // the same command again takes the next number
  auto again = init({"--json", "wo", "--title", "Fix login", "--target", "prod"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  // outcome parses the single JSON outcome that --json prints.
  auto o = outcome(again);
  EXPECT_EQ(o["status"], "applied");
  // The JSON data lists the slots in document order and gives wo_number as the integer 2, not the
  // padded "002" of the file name.
  EXPECT_EQ(o["data"], nlohmann::json::parse(R"({"dry_run": false, "file": "WO-002_fix-login.md",
      "slots": ["objective", "plan", "acceptance"], "slots_total": 3, "type": "wo", "wo_number": 2})"));
  EXPECT_TRUE(fs::exists(work / "outputs/WO-002_fix-login.md"));
}

// Each type registers its documents under its own prefix: on one day the first work
// order, activity report and --template document are three ids and three rows.
TEST_F(InitE2E, EveryTypeRegistersUnderItsOwnId) {
  // A bare --template name resolves against the working directory, the folder that holds outputs,
  // so "weekly" reads weekly.toml and weekly.body.md there.
  write_file(work / "weekly.toml", "[meta]\ntemplate_name = \"weekly\"\nschema_version = \"1\"\n");
  write_file(work / "weekly.body.md", "# ${title} ${ar_number}\n");
  // Each of the three commands is the first of its type on the day, so each gets 001 whatever the
  // order they run in.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"ar", "--wo", "1"},
                                               {"--template", "weekly", "--title", "Weekly notes"},
                                               {"wo", "--title", "Fix login", "--target", "prod"}})
    ASSERT_EQ(init(args).exit_code, 0) << args[0];
  // ORDER BY id sorts the rows. An activity report without --title is titled "AR for WO-001",
  // which slugs to "ar-for-wo-001"; a template's type is its stem in capitals.
  EXPECT_EQ(rows("SELECT id, type, file_path FROM artifact_registry ORDER BY id", 3),
            (std::vector<std::string>{"AR-001\tAR\t./outputs/AR-001_ar-for-wo-001.md",
                                      "WEEKLY-001\tWEEKLY\t./outputs/WEEKLY-001_weekly-notes.md",
                                      "WO-001\tWO\t./outputs/WO-001_fix-login.md"}));
  EXPECT_EQ(read_file(work / "outputs/WEEKLY-001_weekly-notes.md"), "# Weekly notes 001\n");  // still `ar_number`
}

// The slots a created document names and counts are the ones the listing walks: a
// line of two markers is one envelope, a marker in code and one of an enveloped name
// are none, and an envelope the template already fills is one.
TEST_F(InitE2E, CreatedDocumentsCountTheSlotsTheListingWalks) {
  const auto tpl = root / "tpl";
  // Pointing TEVO_TEMPLATES_DIR at tpl makes "wo" load the templates written here instead of the
  // bundled ones.
  env["TEVO_TEMPLATES_DIR"] = tpl.string();
  write_file(tpl / "wo.toml", "[meta]\ntemplate_name = \"w\"\nschema_version = \"1\"\n");
  // Trace: a and b share a line, so that line becomes one envelope, named a; c sits inside a code
  // fence and counts as nothing. d is already enveloped and filled with "ready", and the bare d
  // after it is skipped. e's empty envelope counts, so the slots are a, d, e.
  write_file(tpl / "wo.body.md",
             "{{AGENT:a}} {{AGENT:b}}\n\n```\n{{AGENT:c}}\n```\n\n"
             "<!-- TEVO:SLOT d START -->\nready\n<!-- TEVO:SLOT d END -->\n\n{{AGENT:d}}\n\n"
             "<!-- TEVO:SLOT e START -->\n\n<!-- TEVO:SLOT e END -->\n");
  auto r = init({"--json", "wo", "--title", "x", "--target", "t"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto o = outcome(r);
  EXPECT_EQ(o["summary"], "Created WO-001_x.md (3 slots)");
  EXPECT_EQ(o["data"]["slots"], nlohmann::json({"a", "d", "e"}));
  EXPECT_EQ(o["data"]["slots_total"], 3);
}

TEST_F(InitE2E, TemplatesReceiveTheVariablesOfEachType) {
  const auto tpl = root / "tpl";
  env["TEVO_TEMPLATES_DIR"] = tpl.string();
  // only `status` is declared (its default loses to the variable); the rest are substituted anyway
  const std::string meta = "[meta]\ntemplate_name = \"x\"\nschema_version = \"1\"\n";
  // The declared field status defaults to "final", but the work order supplies status "draft",
  // which wins.
  write_file(tpl / "wo.toml", meta + "[[fields]]\nname = \"status\"\ndefault = \"final\"\n");
  write_file(tpl / "wo.body.md",
             "${title}|${priority}|${target_env}|${scope}|${date}|${wo_number}|${agent_line}|${issuer}|${status}|"
             "${unknown}\n");
  write_file(tpl / "ar.toml", meta);
  write_file(tpl / "ar.body.md", "${title}|${wo_ref}|${executor}|${ar_number}|${wo_number}\n");

  ASSERT_EQ(init({"wo", "--title", "Fix login", "--target", "prod"}).exit_code, 0);
  // Without --scope, scope is empty. Number 1 renders as "001", and agent_line, issuer and status
  // take "(TBD)", "Partner" and "draft". ${unknown} has no variable and stays literal.
  EXPECT_EQ(read_file(work / "outputs/WO-001_fix-login.md"),
            "Fix login|P1|prod||" + today() + "|001|(TBD)|Partner|draft|${unknown}\n");

  // --wo 7 becomes the reference "WO-007" and the default title "AR for WO-007". The executor
  // defaults to CC, and an activity report sets no wo_number, so that placeholder stays literal.
  auto ar = init({"ar", "--wo", "7"});
  ASSERT_EQ(ar.exit_code, 0) << ar.err;
  // This body has no slot markers, so the count is 0 and still printed.
  EXPECT_EQ(ar.out, "Created AR-001_ar-for-wo-007.md (0 slots)\n  [file] AR-001_ar-for-wo-007.md -> create\n");
  EXPECT_EQ(read_file(work / "outputs/AR-001_ar-for-wo-007.md"), "AR for WO-007|WO-007|CC|001|${wo_number}\n");

  // --title may come before the subcommand. 1234 needs no padding and prints as WO-1234, and
  // --executor replaces the CC default.
  ASSERT_EQ(init({"--title", "Q3: Review", "ar", "--wo", "1234", "--executor", "CA"}).exit_code, 0);
  EXPECT_EQ(read_file(work / "outputs/AR-002_q3-review.md"), "Q3: Review|WO-1234|CA|002|${wo_number}\n");
}

TEST_F(InitE2E, NamedTemplatesGiveTheTypeAndStayInTheOutputFolder) {
  // A template path with folders is accepted; its last component, journal-decision, is the stem
  // that names the type, the counter and the file prefix.
  write_file(work / "tpl/journal-decision.toml", "[meta]\ntemplate_name = \"j\"\nschema_version = \"2\"\n");
  write_file(work / "tpl/journal-decision.body.md", "${title} ${ar_number} ${wo_number}\n");
  auto r = init({"--template", "./tpl/journal-decision", "--title", "Go"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // A named template's number is substituted into ${ar_number} as 001, while ${wo_number} stays
  // literal.
  EXPECT_EQ(read_file(work / "outputs/JOURNAL-DECISION-001_go.md"), "Go 001 ${wo_number}\n");
  EXPECT_EQ(rows("SELECT id, type FROM artifact_registry", 2),
            std::vector<std::string>{"JOURNAL-DECISION-001\tJOURNAL-DECISION"});
  // The counter is keyed by the stem as written, lower case here, and records 1 as the last number
  // used.
  EXPECT_EQ(rows("SELECT agent_id, seq FROM counters", 2), std::vector<std::string>{"journal-decision\t1"});

  // The ".old" suffix is dropped from the path before ".toml" and ".body.md" are added. The
  // explain entries run config_source, schema, body, output_dir, output, variables, auto, so
  // indices 1, 2, 4 and 6 pick the derived ones.
  auto plan = outcome(init({"--json", "--explain", "--template", "tpl/journal-decision.old", "--title", "Go"}));
  EXPECT_EQ(plan["explain"][1], "template_schema: tpl/journal-decision.toml");
  EXPECT_EQ(plan["explain"][2], "template_body: tpl/journal-decision.body.md");
  EXPECT_EQ(plan["explain"][4], "output: JOURNAL-DECISION-NNN_go.md");
  // The plan names the automatic number after the stem, journal-decision_number, and shows it as
  // <next> because no counter is drawn while planning.
  EXPECT_EQ(plan["explain"][6], "auto: journal-decision_number=<next>, date=" + today());

  // the type keeps its case; ".." and a title full of separators cannot lead out of the folder
  write_file(work / "tpl/Notes.toml", "[meta]\ntemplate_name = \"n\"\nschema_version = \"1\"\n");
  write_file(work / "tpl/Notes.body.md", "n\n");
  // "tpl/../tpl/Notes" still finds tpl/Notes. The title's dots and slashes act as separators: the
  // leading run is dropped and the inner run collapses to one hyphen, giving "etc-passwd".
  auto notes = init({"--json", "--template", "tpl/../tpl/Notes", "--title", "../../etc/passwd"});
  ASSERT_EQ(notes.exit_code, 0) << notes.err;
  // The JSON type keeps the stem's case, "Notes", while the id and file prefix are upper-cased to
  // NOTES.
  EXPECT_EQ(outcome(notes)["data"]["type"], "Notes");
  EXPECT_EQ(outcome(notes)["data"]["file"], "NOTES-001_etc-passwd.md");
  EXPECT_TRUE(fs::exists(work / "outputs/NOTES-001_etc-passwd.md"));
  std::vector<std::string> outputs;
  for (const auto& [name, bytes] : tevo_testing::files_below(work / "outputs")) outputs.push_back(name);
  // Only the two documents exist under outputs, so neither the template path nor the title put a
  // file anywhere else.
  EXPECT_EQ(outputs, (std::vector<std::string>{"JOURNAL-DECISION-001_go.md", "NOTES-001_etc-passwd.md"}));

  // a stem "wo" is a work order: its counter, number variable and id
  write_file(work / "tpl/wo.toml", "[meta]\ntemplate_name = \"w\"\nschema_version = \"1\"\n");
  write_file(work / "tpl/wo.body.md", "${wo_number}\n");
  // Through --template, the stem "wo" draws on the work-order counter and fills ${wo_number}; no
  // work order exists yet in this test, so this is 001.
  ASSERT_EQ(init({"--template", "tpl/wo", "--title", "x"}).exit_code, 0);
  EXPECT_EQ(read_file(work / "outputs/WO-001_x.md"), "001\n");
  EXPECT_EQ(rows("SELECT id, type FROM artifact_registry WHERE id = 'WO-001'", 2),
            std::vector<std::string>{"WO-001\tWO"});
}

TEST_F(InitE2E, DryRunAndPlanWriteNothingButTheDryRunLogLine) {
  // Global flags may come after the subcommand's options. --force does not turn the dry run into a
  // write.
  auto dry = init({"--dry-run", "--force", "wo", "--title", "Fix login", "--target", "prod", "--json"});
  ASSERT_EQ(dry.exit_code, 0) << dry.err;
  auto o = outcome(dry);
  EXPECT_EQ(o["status"], "planned");
  // A dry run draws no number, so "DRY" takes its place in the name, and the JSON data carries no
  // wo_number.
  EXPECT_EQ(o["summary"], "[dry-run] Would create WO-DRY_fix-login.md (3 slots)");
  EXPECT_EQ(o["data"], nlohmann::json::parse(R"({"dry_run": true, "file": "WO-DRY_fix-login.md",
      "slots": ["objective", "plan", "acceptance"], "slots_total": 3, "type": "wo"})"));
  EXPECT_FALSE(fs::exists(work / "outputs"));
  // Neither the outputs folder nor the database is created by a dry run.
  EXPECT_FALSE(db_exists());
  auto log = jsonl();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["dry_run"], true);
  // The dry run still appends its execution-log line, marked dry_run true and with a null
  // output_path since no file was written.
  EXPECT_TRUE(log[0]["output_path"].is_null());

  // The variables line sorts names alphabetically, so priority, scope, target_env, title, with
  // --scope included when given.
  auto plan = init({"--explain", "wo", "--title", "Fix login", "--target", "prod", "--scope", "api", "--dry-run"});
  ASSERT_EQ(plan.exit_code, 0) << plan.err;
  // Without TEVO_TEMPLATES_DIR the bundled templates are read from the directory that
  // TEVO_EXAMPLE_TEMPLATES names.
  const std::string templates = TEVO_EXAMPLE_TEMPLATES;
  EXPECT_EQ(plan.out,
            "Execution plan for dalm-init\n"
            "Execution plan:\n"
            "  1. config_source: default (~/.config/tevo-tools/config.toml)\n"
            "  2. template_schema: " +
                templates +
                "/wo.toml\n"
                "  3. template_body: " +
                templates +
                "/wo.body.md\n"
                "  4. output_dir: ./outputs\n"
                "  5. output: WO-NNN_fix-login.md\n"
                "  6. variables: priority=P1, scope=api, target_env=prod, title=Fix login\n"
                "  7. auto: wo_number=<next>, date=" +
                today() +
                "\n"
                "  8. dry_run: true\n"
                "  9. schema_version: 1.0\n"
                "  10. tool_version: 0.1.0\n");
  // The plan adds no log line; the one present is the earlier dry run's.
  EXPECT_EQ(jsonl().size(), 1u);
  EXPECT_FALSE(db_exists());
}

// Numbers restart every day and names carry no date: a numbered document never
// meets an existing file (an earlier day's, a dangling link, anything after a
// database reset), with or without --force; it takes the next free number.
TEST_F(InitE2E, ANumberedDocumentNeverMeetsAnExistingFile) {
  // These earlier files hold the names that numbers 1 and 2 would take today.
  write_file(work / "outputs/WO-001_x.md", "an earlier day's report");
  write_file(work / "outputs/WO-002_x.md", "another");
  auto r = init({"--json", "wo", "--title", "x", "--target", "t"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto o = outcome(r);
  EXPECT_EQ(o["status"], "applied");
  EXPECT_EQ(o["summary"], "Created WO-003_x.md (3 slots)");
  EXPECT_EQ(o["data"]["file"], "WO-003_x.md");
  // Numbers 1 and 2 are skipped because their names exist, so the run writes 3.
  EXPECT_EQ(o["data"]["wo_number"], 3);
  EXPECT_NE(read_file(work / "outputs/WO-003_x.md").find("# WO-003: x"), npos);
  EXPECT_EQ(read_file(work / "outputs/WO-001_x.md"), "an earlier day's report");
  EXPECT_EQ(read_file(work / "outputs/WO-002_x.md"), "another");
  EXPECT_EQ(rows("SELECT id FROM artifact_registry", 1), std::vector<std::string>{"WO-003"});
  // The counter records the number actually used, 3, not the count of documents registered.
  EXPECT_EQ(rows("SELECT seq FROM counters", 1), std::vector<std::string>{"3"});

  // a name held by a dangling link is taken too: the link is not replaced
  fs::create_symlink(root / "elsewhere.md", work / "outputs/WO-004_x.md");
  // --force replaces nothing either
  write_file(work / "outputs/WO-005_x.md", "mine");
  // Number 4's name is a dangling link and 5's is a regular file; both count as taken, so the run
  // moves on to 6.
  auto forced = init({"wo", "--title", "x", "--target", "t", "--force"});
  ASSERT_EQ(forced.exit_code, 0) << forced.err;
  EXPECT_EQ(forced.out, "Created WO-006_x.md (3 slots)\n  [file] WO-006_x.md -> create\n");
  EXPECT_TRUE(fs::is_symlink(work / "outputs/WO-004_x.md"));
  // The link was never followed: its target still does not exist.
  EXPECT_FALSE(fs::exists(root / "elsewhere.md"));
  EXPECT_EQ(read_file(work / "outputs/WO-005_x.md"), "mine");

  // an activity report and a --template document alike
  write_file(work / "outputs/AR-001_ar-for-wo-001.md", "yesterday's report");
  auto ar = init({"ar", "--wo", "1"});
  ASSERT_EQ(ar.exit_code, 0) << ar.err;
  // AR-001's name belongs to an older file, so the report becomes AR-002; the bundled
  // activity-report template has 3 slots.
  EXPECT_EQ(ar.out, "Created AR-002_ar-for-wo-001.md (3 slots)\n  [file] AR-002_ar-for-wo-001.md -> create\n");
  EXPECT_EQ(read_file(work / "outputs/AR-001_ar-for-wo-001.md"), "yesterday's report");
  write_file(work / "notes.toml", "[meta]\ntemplate_name = \"notes\"\nschema_version = \"1\"\n");
  write_file(work / "notes.body.md", "# ${title} ${notes_number}\n");
  write_file(work / "outputs/NOTES-001_n.md", "taken");
  auto notes = init({"--template", "notes", "--title", "n"});
  ASSERT_EQ(notes.exit_code, 0) << notes.err;
  EXPECT_TRUE(fs::exists(work / "outputs/NOTES-002_n.md")) << notes.out;
  EXPECT_EQ(read_file(work / "outputs/NOTES-001_n.md"), "taken");
}

// A run gives up after 1000 names in a row taken, as a failed write; the next run
// goes on from the counter's number.
TEST_F(InitE2E, AThousandTakenNamesInARowFailAsAWrite) {
  // {:03} pads to at least three digits, so these files are WO-001 through WO-1000.
  for (int n = 1; n <= 1000; ++n) write_file(work / fmt::format("outputs/WO-{:03}_x.md", n), "taken");
  auto r = init({"wo", "--title", "x", "--target", "t"});
  EXPECT_EQ(r.exit_code, 1);
  // The give-up message goes to standard output behind the "atomic write failed: " prefix, and the
  // bare message goes to standard error behind "error: ".
  EXPECT_EQ(r.out, "atomic write failed: no free document name after 1000 numbers\n");
  EXPECT_EQ(r.err, "error: no free document name after 1000 numbers\n");
  // The counter keeps the 1000 numbers it tried, and nothing is registered.
  EXPECT_EQ(rows("SELECT seq FROM counters", 1), std::vector<std::string>{"1000"});
  EXPECT_TRUE(rows("SELECT id FROM artifact_registry", 1).empty());
  EXPECT_EQ(read_file(work / "outputs/WO-1000_x.md"), "taken");
  auto next = init({"wo", "--title", "x", "--target", "t"});
  ASSERT_EQ(next.exit_code, 0) << next.err;
  // The next run continues from the counter to 1001, which is written with four digits.
  EXPECT_EQ(next.out, "Created WO-1001_x.md (3 slots)\n  [file] WO-1001_x.md -> create\n");
}

// A run takes the operational date once: the document's date and the counter's day
// are one, even for runs a second apart across Seoul's midnight.
TEST_F(InitE2E, OneRunTakesTheOperationalDateOnce) {
  using namespace std::chrono;
  // An absolute output folder makes the in-process runs write where the checks read, whatever the
  // process's working directory.
  env["TEVO_OUTPUT_DIR"] = (work / "outputs").string();
  const std::vector<std::string> words = {"wo", "--title", "x", "--target", "t"};
  auto cli = parse_cli(words);
  ASSERT_TRUE(cli);
  tevo_core::RunStart start;
  // Both the raw words and the parsed args are the same command line here.
  start.words = start.args = words;
  // 14:59:59 UTC is 23:59:59 in Seoul; a second later it is the next day there
  const auto before_midnight =
      tevo_core::SysNanos{date::sys_days{date::year{2020} / 1 / 1} + hours(14) + minutes(59) + seconds(59)};
  {
    const auto process = tevo_testing::ScopedEnv::exactly(env);  // the fixture's, for the in-process runs
    testing::internal::CaptureStdout();
    // run_at runs the whole command as if started at the given instant and reports success.
    EXPECT_TRUE(run_at(*cli, start, before_midnight));
    EXPECT_TRUE(run_at(*cli, start, before_midnight + seconds(1)));
    // The captured output is discarded; only the files and the database are checked.
    testing::internal::GetCapturedStdout();
  }
  EXPECT_NE(read_file(work / "outputs/WO-001_x.md").find("| Date | 2020-01-01 |"), npos);
  // the next day's counter starts again at 1, whose name the earlier day holds
  const std::string second = read_file(work / "outputs/WO-002_x.md");
  EXPECT_NE(second.find("# WO-002: x"), npos) << second;
  EXPECT_NE(second.find("| Date | 2020-01-02 |"), npos) << second;
  EXPECT_EQ(rows("SELECT id, seq FROM counters ORDER BY id", 2),
            (std::vector<std::string>{"wo_200101\t1", "wo_200102\t2"}));
}

TEST_F(InitE2E, RunsStartedAtOnceGetTheirOwnNumbersAndFiles) {
  constexpr int kRuns = 8;
  std::vector<tevo_testing::RunResult> results(kRuns);
  std::vector<std::thread> threads;
  for (int i = 0; i < kRuns; ++i)
    threads.emplace_back([&, i] { results[i] = init({"wo", "--title", "Same", "--target", "t"}); });
  for (auto& t : threads) t.join();
  std::set<std::string> names;
  for (const auto& r : results) {
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // "Created " is eight characters, so this keeps the summary up to the file name, for example
    // "Created WO-003_same.md".
    names.insert(r.out.substr(0, r.out.find(' ', 8)));
  }
  // Eight distinct names mean no two runs shared a number.
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kRuns));
  for (int n = 1; n <= kRuns; ++n) {
    const std::string num = fmt::format("{:03}", n);
    // Numbers 1 to 8 were each used once, with none skipped.
    EXPECT_NE(read_file(work / ("outputs/WO-" + num + "_same.md")).find("# WO-" + num + ": Same"), npos) << n;
  }
}

TEST_F(InitE2E, FailuresPrintTheirOutcomeAndLeaveNoDocument) {
  // A regular file used as a folder makes directory creation beneath it fail.
  write_file(root / "file", "a regular file");
  // The unclosed table header makes the config fail to parse.
  write_file(root / "bad-config.toml", "[paths\n");
  const auto tpl = root / "tpl";
  const std::string meta = "[meta]\ntemplate_name = \"wo\"\nschema_version = \"1\"\n";
  struct Case {
    const char* what;
    std::function<void()> setup;
    std::vector<std::string> args;
    std::string summary;
    std::string err;  // standard error
  };
  const std::vector<std::string> wo = {"wo", "--title", "x", "--target", "t"};
  const Case cases[] = {
      {"no subcommand", [] {}, {}, "Provide a subcommand (wo, ar) or --template", "error: MISSING_SUBCOMMAND\n"},
      {"no title", [] {}, {"--template", "t"}, "--title is required with --template", "error: MISSING_TITLE\n"},
      {"config does not parse", [] {}, tevo_testing::concat({"--config", (root / "bad-config.toml").string()}, wo),
       "config error: parsing config TOML from " + (root / "bad-config.toml").string(),
       "error: parsing config TOML from " + (root / "bad-config.toml").string() + "\n"},
      {"no schema", [&] { env["TEVO_TEMPLATES_DIR"] = tpl.string(); }, wo,
       "template schema not found: " + (tpl / "wo.toml").string(), ""},
      {"no body",
       [&] {
         env["TEVO_TEMPLATES_DIR"] = tpl.string();
         write_file(tpl / "wo.toml", meta);
       },
       wo, "template body not found: " + (tpl / "wo.body.md").string(), ""},
      {"schema of the wrong type",
       [&] {
         env["TEVO_TEMPLATES_DIR"] = tpl.string();
         // schema_version given as a number rather than a string fails as a template TOML parse
         // error.
         write_file(tpl / "wo.toml", "[meta]\ntemplate_name = \"wo\"\nschema_version = 1\n");
         write_file(tpl / "wo.body.md", "b");
       },
       wo, "template error: parsing template TOML " + (tpl / "wo.toml").string(),
       "error: parsing template TOML " + (tpl / "wo.toml").string() + "\n"},
      {"body not UTF-8",
       [&] {
         env["TEVO_TEMPLATES_DIR"] = tpl.string();
         write_file(tpl / "wo.toml", meta);
         // The lone 0xff byte is not valid UTF-8, so reading the body fails.
         write_file(tpl / "wo.body.md", "\xff");
       },
       wo, "template error: reading template body " + (tpl / "wo.body.md").string(),
       "error: reading template body " + (tpl / "wo.body.md").string() + "\n"},
      {"database cannot open", [&] { env["TEVO_DB_PATH"] = (root / "file/state.db").string(); }, wo,
       "DB error: creating database directory " + (root / "file").string(),
       "error: creating database directory " + (root / "file").string() + "\n"},
      {"output folder cannot be made", [&] { env["TEVO_OUTPUT_DIR"] = (root / "file/out").string(); }, wo,
       "atomic write failed: creating parent directory " + (root / "file/out").string(),
       "error: creating parent directory " + (root / "file/out").string() + "\n"},
  };
  // Each case starts from the fixture's environment and an empty tpl folder, so no case inherits
  // another's setup.
  const auto base_env = env;
  for (const auto& c : cases) {
    env = base_env;
    fs::remove_all(tpl);
    c.setup();
    auto r = init(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.what;
    EXPECT_EQ(r.out, c.summary + "\n") << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    // With --json the same summary arrives inside a failed outcome, and standard error stays
    // empty.
    auto j = init(tevo_testing::concat({"--json"}, c.args));
    EXPECT_EQ(j.exit_code, 1) << c.what;
    EXPECT_EQ(outcome(j)["status"], "failed") << c.what;
    EXPECT_EQ(outcome(j)["summary"], c.summary) << c.what;
    EXPECT_EQ(j.err, "") << c.what;
    EXPECT_FALSE(fs::exists(work / "outputs")) << c.what;
    // A failed run leaves neither an outputs folder nor an execution-log file.
    EXPECT_FALSE(fs::exists(state / "logs/execution.jsonl")) << c.what;
  }
}

TEST_F(InitE2E, TheOutputFolderComesFromTheEnvironment) {
  // An empty output folder writes into the working directory, and the logged path then has no "./"
  // prefix.
  env["TEVO_OUTPUT_DIR"] = "";
  ASSERT_EQ(init({"wo", "--title", "x", "--target", "t"}).exit_code, 0);
  EXPECT_TRUE(fs::exists(work / "WO-001_x.md"));
  EXPECT_EQ(jsonl().back()["output_path"], "WO-001_x.md");

  // A missing nested folder is created. The same day's counter goes on, so this is number 2.
  env["TEVO_OUTPUT_DIR"] = (root / "new/deep").string();
  ASSERT_EQ(init({"wo", "--title", "x", "--target", "t"}).exit_code, 0);
  EXPECT_TRUE(fs::exists(root / "new/deep/WO-002_x.md"));
}

TEST_F(InitE2E, AFailedRegistrationKeepsTheWrittenDocument) {
  ASSERT_EQ(init({"wo", "--title", "x", "--target", "t"}).exit_code, 0);
  // The trigger aborts every insert into the registry, so registration fails after the file is
  // written.
  exec_sql("CREATE TRIGGER refuse BEFORE INSERT ON artifact_registry BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto r = init({"wo", "--title", "x", "--target", "t"});
  EXPECT_EQ(r.exit_code, 1);
  // rfind with position 0 only checks the prefix; the trigger's message follows it.
  EXPECT_EQ(r.out.rfind("DB write error: ", 0), 0u) << r.out;
  EXPECT_TRUE(fs::exists(work / "outputs/WO-002_x.md"));
  // The failed run added no execution-log line.
  EXPECT_EQ(jsonl().size(), 1u);  // only the first run was recorded
}

TEST_F(InitE2E, RunningOutOfMemoryEndsInTheTemplateFailure) {
  // The test is skipped when this system cannot apply the memory limit.
  if (auto why = tevo_testing::memory_limit_unusable(); !why.empty()) GTEST_SKIP() << why;
  // bodies of bare slot markers: wrapping them in envelopes, and counting them, outgrows the limit
  std::string markers;
  // The doubled braces are fmt escapes, so each line is a bare marker such as {{AGENT:s0}}.
  for (int i = 0; i < 400000; ++i) markers += fmt::format("{{{{AGENT:s{}}}}}\n", i);
  const auto tpl = root / "tpl";
  const std::string meta = "[meta]\ntemplate_name = \"x\"\nschema_version = \"1\"\n";
  for (const char* name : {"wo", "ar", "named"}) {
    write_file(tpl / (std::string(name) + ".toml"), meta);
    write_file(tpl / (std::string(name) + ".body.md"), "# ${title}\n" + markers);
  }
  env["TEVO_TEMPLATES_DIR"] = tpl.string();
  const std::vector<std::string> cases[] = {
      {"wo", "--title", "t", "--target", "p"},
      {"ar", "--wo", "1"},
      {"--template", (tpl / "named").string(), "--title", "t"},
  };
  for (const auto& args : cases) {
    // The program runs as a separate process under a reduced memory limit.
    auto r = run_program_in_low_memory("dalm-init", args);
    EXPECT_EQ(r.exit_code, 1) << args[0] << "\n" << r.err;
    EXPECT_EQ(r.out, "template error: Cannot allocate memory\n") << args[0];
    EXPECT_EQ(r.err, "error: Cannot allocate memory\n") << args[0];
  }
  EXPECT_TRUE(tevo_testing::files_below(work / "outputs").empty());
  // The memory failure leaves no document and no execution-log lines.
  EXPECT_TRUE(jsonl_lines().empty());
}

// A render past its work bound fails as the template does on every road that renders
// (the numbered documents, dry or not, and the one-shot render), in the place of the
// out-of-memory text; the render's summary holds ": ", so no error line follows it.
TEST_F(InitE2E, ARenderPastItsWorkBoundEndsInTheTemplateFailure) {
  // The written wo template makes rendering exceed its work limit.
  tevo_testing::write_overworked_template(root / "tpl", "wo");
  env["TEVO_TEMPLATES_DIR"] = (root / "tpl").string();
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"wo", "--title", "t", "--target", "p"}, "error: rendering exceeds its work limit\n"},
      {{"wo", "--title", "t", "--target", "p", "--dry-run"}, "error: rendering exceeds its work limit\n"},
      {{"render", "wo", "--output", "o.md"}, ""},
  };
  for (const auto& c : cases) {
    auto r = init(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.args[0];
    EXPECT_EQ(r.out, "template error: rendering exceeds its work limit\n") << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
  }
  EXPECT_TRUE(tevo_testing::files_below(work / "outputs").empty());
  // The one-shot render did not create its output file either.
  EXPECT_FALSE(fs::exists(work / "o.md"));
  EXPECT_TRUE(jsonl_lines().empty());
}

}  // namespace
}  // namespace dalm_init

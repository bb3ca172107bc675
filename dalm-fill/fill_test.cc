// End-to-end runs of the built dalm-fill in a private home.
#include "fill.h"

#include "testing/fill_cases.h"
#include "testing/program_fixture.h"
#include "testing/testing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace dalm_fill {
namespace {

using tevo_testing::RunResult;

// The START and END lines of an envelope for slot a; the tests build their documents from these
// two lines.
const std::string kS = "<!-- TEVO:SLOT a START -->";
const std::string kE = "<!-- TEVO:SLOT a END -->";
// The warning a fill gives when it puts a value into the bare marker {{AGENT:b}}, which has no
// envelope around it.
const std::string kLegacyB =
    "warning: slot 'b' has no envelope wrapper (legacy mode). Consider running expand_slot_envelopes().\n";

// Every helper works on paths relative to the fixture's `work` directory, where the documents are
// written and read back.
class DalmFill : public tevo_testing::ProgramTest {
 protected:
  // Runs the built dalm-fill with `args` and passes `input` as its standard input; the result
  // holds the exit code and the stdout and stderr text.
  RunResult fill(const std::vector<std::string>& args, const std::string& input = "") {
    return run_program("dalm-fill", args, input);
  }
  std::string doc(const std::string& rel) { return tevo_testing::read_file(work / rel); }
  void put(const std::string& rel, const std::string& text) { tevo_testing::write_file(work / rel, text); }

  // The slot_fill_log rows (artifact_id, slot_name, filled_by, content_length) in insertion order.
  std::vector<std::string> fill_rows() const {
    // Each row comes back as its 4 columns joined by tabs, as in "doc.md\ta\tdalm-fill\t1", where
    // the last column is the value's length in bytes.
    return rows("SELECT artifact_id, slot_name, filled_by, content_length FROM slot_fill_log ORDER BY id", 4);
  }
  // The execution_log rows (command, output_path, dry_run, session_id, exit_code) in insertion order.
  std::vector<std::string> run_rows() const {
    // Same form with 5 columns; dry_run is 0 or 1, so a normal fill of doc.md reads
    // "fill\tdoc.md\t0\tdalm-fill\t0".
    return rows("SELECT command, output_path, dry_run, session_id, exit_code FROM execution_log ORDER BY id", 5);
  }
};

// The inode number tells a rewrite apart from an untouched file: a replace puts a new file in the
// document's place, while a skipped fill keeps the same inode.
std::uint64_t inode(const tevo_core::Path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_ino;
}

TEST_F(DalmFill, FillsAnEmptyEnvelopeOnceAndRecordsIt) {
  // The input uses CRLF line ends and its body is one blank line; the filled result expected below
  // has LF line ends and x in place of that blank line.
  put("doc.md", "# T\r\n" + kS + "\r\n\r\n" + kE + "\r\n");
  auto r = fill({"doc.md", "--slot", "a", "x", "--json"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("\"summary\": \"Filled 1 slot(s) in doc.md: a\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"target\": \"doc.md\",\n      \"action\": \"update\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"data\": {\n    \"dry_run\": false,\n    \"file\": \"doc.md\",\n    \"slots_filled\": [\n"
                       "      \"a\"\n    ],\n    \"slots_remaining\": 0,\n    \"slots_skipped\": []\n  }"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(doc("doc.md"), "# T\n" + kS + "\nx\n" + kE + "\n");
  // content_length is 1 because the value "x" is one byte.
  EXPECT_EQ(fill_rows(), std::vector<std::string>{"doc.md\ta\tdalm-fill\t1"});

  // Filled now: skipped without a word, the file left alone.
  const auto before = inode(work / "doc.md");
  // Without --replace an envelope that already holds text is not filled again; this run prints no
  // warning and leaves the file as it was.
  r = fill({"doc.md", "--slot", "a", "y"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "no slots filled in doc.md (all already filled or not found)\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(inode(work / "doc.md"), before);

  // --replace fills it again; the filler comes from TEVO_AGENT_ID, even empty.
  env["TEVO_AGENT_ID"] = "";
  r = fill({"doc.md", "--slot", "a", "yz", "--replace"});
  EXPECT_EQ(r.out, "Filled 1 slot(s) in doc.md: a\n  [file] doc.md -> update\n");
  EXPECT_EQ(doc("doc.md"), "# T\n" + kS + "\nyz\n" + kE + "\n");
  // The value "yz" gives content_length 2; the earlier row stays because every fill adds a new
  // row.
  EXPECT_EQ(fill_rows(), (std::vector<std::string>{"doc.md\ta\tdalm-fill\t1", "doc.md\ta\t\t2"}));

  // Each of the three runs adds one JSONL line, including the run that filled nothing; only the
  // first line is matched against the full pattern.
  auto lines = jsonl_lines();
  ASSERT_EQ(lines.size(), 3u);
  const std::regex line(
      R"(\{"tool":"dalm-fill","command":"fill","args":\["doc\.md","--slot","a","x","--json"\],"exit_code":0,)"
      R"("duration_ms":\d+,"tool_version":"0\.1\.0","timestamp":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ"\})");
  EXPECT_TRUE(std::regex_match(lines[0], line)) << lines[0];
  EXPECT_EQ(run_rows().front(), "fill\tdoc.md\t0\tdalm-fill\t0");
}

TEST_F(DalmFill, SkipsWhatItCannotFill) {
  // The document holds an enveloped a whose body is "text", a bare {{AGENT:a}} outside every
  // fence, and a {{AGENT:c}} only inside a fence.
  const std::string text = kS + "\ntext\n" + kE + "\n{{AGENT:a}}\n```\n{{AGENT:c}}\n```\n";
  put("doc.md", text);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Each case must leave the document byte for byte as it was and print the no-op line; only the
  // warning on stderr differs between cases.
  const Case cases[] = {
      {{"--slot", "zz", "v"},
       "warning: slot 'zz' is already filled; skipping (use --force to suppress this warning)\n"},
      {{"--slot", "zz", "v", "--force"}, ""},
      {{"--slot", "c", "v"}, "warning: slot 'c' only found inside a code block; skipping\n"},
      // An enveloped name whose bare marker stands elsewhere: never listed, so skipped.
      {{"--slot", "a", "v"}, "warning: slot 'a' only found inside a code block; skipping\n"},
      {{"--slot", "a.*", "v"},
       "warning: slot 'a.*' is already filled; skipping (use --force to suppress this warning)\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"doc.md"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = fill(args);
    EXPECT_EQ(r.exit_code, 0) << c.args[1];
    EXPECT_EQ(r.err, c.err) << c.args[1];
    EXPECT_EQ(r.out, "no slots filled in doc.md (all already filled or not found)\n") << c.args[1];
    EXPECT_EQ(doc("doc.md"), text) << c.args[1];
  }
  // A skipped slot writes no slot_fill_log row.
  EXPECT_TRUE(fill_rows().empty());
}

TEST_F(DalmFill, DryRunWritesOnlyTheRunRecord) {
  const std::string text = "{{AGENT:b}}\n";
  put("doc.md", text);
  // A dry run still reads the document and reports what it would fill, so the legacy warning for b
  // appears.
  auto r = fill({"doc.md", "--slot", "b", "x", "--dry-run"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "dry-run: would fill 1 slot(s) in doc.md: b\n");
  EXPECT_EQ(r.err, kLegacyB);
  EXPECT_EQ(doc("doc.md"), text);
  // The dry run writes no fill row but does record the run, with command "fill --dry-run" and
  // dry_run 1 in execution_log.
  EXPECT_TRUE(fill_rows().empty());
  ASSERT_EQ(jsonl_lines().size(), 1u);
  EXPECT_NE(jsonl_lines()[0].find("\"command\":\"fill --dry-run\""), std::string::npos);
  EXPECT_EQ(run_rows(), std::vector<std::string>{"fill --dry-run\tdoc.md\t1\tdalm-fill\t0"});

  // Nothing in this run can be filled, so the dry run prints its own no-op line.
  r = fill({"doc.md", "--slot", "zz", "x", "--dry-run", "--force"});
  EXPECT_EQ(r.out, "dry-run: no slots to fill in doc.md\n");
}

TEST_F(DalmFill, ValuesFromStandardInputAndFiles) {
  put("doc.md", kS + "\n" + kE + "\n");
  // With --from-stdin the value comes from standard input and the VALUE given after --slot a
  // ("unused") is ignored.
  auto r = fill({"doc.md", "--from-stdin", "--slot", "a", "unused"}, "hello\n");
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  // The value "hello\n" keeps its own newline, and the END line still goes on a line of its own,
  // which leaves a blank line before it.
  EXPECT_EQ(doc("doc.md"), kS + "\nhello\n\n" + kE + "\n");
  // content_length 6 counts the bytes of "hello\n".
  EXPECT_EQ(fill_rows(), std::vector<std::string>{"doc.md\ta\tdalm-fill\t6"});

  // The $ shows that the file's text is taken literally, with nothing expanded.
  put("value.txt", "from $file\n");
  // --replace is needed because the previous run has already filled a.
  r = fill({"doc.md", "--from-file", "value.txt", "--slot", "a", "unused", "--replace"});
  EXPECT_EQ(doc("doc.md"), kS + "\nfrom $file\n\n" + kE + "\n");
  std::filesystem::create_directories(work / "adir");

  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string summary;
  };
  // Every case fails with exit code 10, prints its summary as the only line on stdout and leaves
  // the document unchanged.
  const Case cases[] = {
      {{"--from-stdin"}, "v", "--from-stdin/--from-file requires a --slot NAME to identify which slot to fill"},
      {{"--from-stdin", "--slot", "a", "1", "--slot", "b", "2"},
       "v",
       "--from-stdin/--from-file can only be used with a single --slot NAME"},
      {{"--from-stdin", "--slot", "a", "1"}, "bad \xFF", "stream did not contain valid UTF-8"},
      {{"--from-file", "adir", "--slot", "a", "1"}, "", "cannot read from-file 'adir': Is a directory"},
      {{"--from-file", "none.txt", "--slot", "a", "1"},
       "",
       "cannot read from-file 'none.txt': No such file or directory"},
      {{}, "", "no slots specified. Use --slot NAME VALUE, --from-stdin, or --from-file"},
  };
  const std::string kept = doc("doc.md");
  for (const auto& c : cases) {
    std::vector<std::string> args{"doc.md"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    r = fill(args, c.input);
    EXPECT_EQ(r.exit_code, 10) << c.summary;
    EXPECT_EQ(r.out, c.summary + "\n");
    EXPECT_EQ(doc("doc.md"), kept);
  }
  // Only the two successful fills above have JSONL lines; none of the failed cases adds one.
  EXPECT_EQ(jsonl_lines().size(), 2u);  // failed runs record nothing
}

TEST_F(DalmFill, UnreadableDocuments) {
  // C0 80 is an overlong UTF-8 encoding, so the document's read fails as text.
  put("bad.md", "x\xC0\x80\n");
  std::filesystem::create_directories(work / "dir.md");
  struct Case {
    std::string file;
    std::string summary;
  };
  const Case cases[] = {
      {"none.md", "cannot read 'none.md': No such file or directory"},
      {"bad.md", "cannot read 'bad.md': stream did not contain valid UTF-8"},
      {"dir.md", "cannot read 'dir.md': Is a directory"},
  };
  for (const auto& c : cases) {
    auto r = fill({c.file, "--slot", "a", "x", "--json"});
    EXPECT_EQ(r.exit_code, 10);
    EXPECT_NE(r.out.find("\"status\": \"failed\""), std::string::npos);
    EXPECT_NE(r.out.find("\"summary\": \"" + c.summary + "\""), std::string::npos) << r.out;
  }
  EXPECT_EQ(doc("bad.md"), "x\xC0\x80\n");
  // Exit code 2 marks a command line that does not parse, which is a different code from 10 for a
  // run that fails.
  EXPECT_EQ(fill({"doc.md", "--slot", "a"}).exit_code, 2);         // a pair needs two values
  // The FILE argument must itself be valid UTF-8, and its check happens while the command line is
  // parsed.
  EXPECT_EQ(fill({"d\xFF.md", "--slot", "a", "x"}).exit_code, 2);  // FILE is text
}

TEST_F(DalmFill, AFailingPairLeavesTheDocumentButKeepsEarlierRows) {
  // The empty envelope x has no END line: its fill is refused.
  const std::string text = kS + "\n\n" + kE + "\n<!-- TEVO:SLOT x START -->\n\n";
  put("doc.md", text);
  auto r = fill({"doc.md", "--slot", "a", "v", "--slot", "x", "w"});
  EXPECT_EQ(r.exit_code, 10);
  EXPECT_EQ(r.out, "failed to fill slot 'x': slot 'x' has a START line without an END line\n");
  // The refused fill of x means nothing is written back, yet the row for a remains and no run is
  // recorded in either log.
  EXPECT_EQ(doc("doc.md"), text);
  EXPECT_EQ(fill_rows(), std::vector<std::string>{"doc.md\ta\tdalm-fill\t1"});
  EXPECT_TRUE(jsonl_lines().empty());
  EXPECT_TRUE(run_rows().empty());
}

// A document or a value too large for the memory at hand ends in dalm-fill's failure,
// never in an abort: runs under a lowered address-space limit.
TEST_F(DalmFill, RunningOutOfMemoryIsTheRunsFailure) {
#if defined(__SANITIZE_ADDRESS__)
  // Under AddressSanitizer the lowered limit would stop the program before it runs at all, so the
  // test is skipped.
  GTEST_SKIP() << "the sanitizer's allocator reserves more address space than the lowered limit allows";
#else
  const tevo_core::Path prlimit = "/usr/bin/prlimit";
  if (!std::filesystem::exists(prlimit)) GTEST_SKIP() << "no prlimit to lower the address-space limit with";
  // One paragraph of 40 MB below an empty envelope: it reads, but its parse does not fit.
  std::string big = kS + "\n\n" + kE + "\n";
  const std::string line = "word word word word word word word word word word word word word word word\n";
  while (big.size() < 40 * 1024 * 1024) big += line;
  put("big.md", big);
  put("doc.md", kS + "\n\n" + kE + "\n");
  struct Case {
    std::vector<std::string> args;
    std::string summary;
    // Each case runs under this address-space limit unless the case sets its own value.
    int megabytes = 160;  // the address-space limit
  };
  const Case cases[] = {
      {{"big.md", "--slot", "a", "v"}, "failed to fill slot 'a': Cannot allocate memory"},
      {{"big.md", "--list-empty"}, "cannot read 'big.md': Cannot allocate memory"},
      {{"/dev/zero", "--slot", "a", "v"}, "cannot read '/dev/zero': Cannot allocate memory"},
      {{"doc.md", "--slot", "a", "v", "--from-file", "/dev/zero"},
       "cannot read from-file '/dev/zero': Cannot allocate memory"},
      // a value that reads but would not fit twice
      {{"doc.md", "--slot", "a", "v", "--from-file", "big.md"}, "failed to fill slot 'a': Cannot allocate memory", 64},
  };
  for (const auto& c : cases) {
    // prlimit takes the limit in bytes; 160 * 1024 * 1024 = 167772160, which fits in an int.
    std::vector<std::string> args{"--as=" + std::to_string(c.megabytes * 1024 * 1024), "--",
                                  tevo_testing::bin_path("dalm-fill").string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // --json puts the summary into the JSON outcome that the check below searches.
    args.push_back("--json");
    // prlimit runs dalm-fill directly, with the fixture's environment and `work` as its working
    // directory.
    auto r = tevo_testing::run(prlimit, args, env, "", work);
    EXPECT_EQ(r.exit_code, 10) << c.summary << "\n" << r.err;
    EXPECT_NE(r.out.find("\"summary\": \"" + c.summary + "\""), std::string::npos) << r.out << r.err;
  }
  // None of the failed runs may change the large document or write any fill row.
  EXPECT_EQ(doc("big.md"), big);
  EXPECT_TRUE(fill_rows().empty());
#endif
}

TEST_F(DalmFill, ListsEmptySlots) {
  // b and c (c carrying a description after an em dash) are bare markers, a is an empty envelope,
  // d stands only inside a fence and f is filled.
  put("doc.md", "{{AGENT:b}} {{AGENT:c \xE2\x80\x94 why}}\n" + kS + "\n" + kE + "\n```\n{{AGENT:d}}\n```\n" +
                    "<!-- TEVO:SLOT f START -->\ndone\n<!-- TEVO:SLOT f END -->\n");
  // --list-empty takes priority over the --slot pair, which is ignored in this run.
  auto r = fill({"doc.md", "--list-empty", "--slot", "ignored", "v", "--json"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "warning: 2 slot(s) without envelope wrapper (legacy): b, c\n");
  EXPECT_NE(r.out.find("\"command\": \"dalm-fill list-empty\""), std::string::npos);
  EXPECT_NE(r.out.find("\"summary\": \"3 empty slot(s)\""), std::string::npos);
  // Empty slots are listed in document order, b, c, a; the total of 4 counts b, c, a and f, while
  // d inside the fence is not counted.
  EXPECT_NE(r.out.find("\"data\": {\n    \"empty\": [\n      \"b\",\n      \"c\",\n      \"a\"\n    ],\n"
                       "    \"file\": \"doc.md\",\n    \"filled\": 1,\n    \"legacy\": [\n      \"b\",\n"
                       "      \"c\"\n    ],\n    \"total\": 4\n  }"),
            std::string::npos)
      << r.out;
  ASSERT_EQ(jsonl_lines().size(), 1u);
  // The JSONL record names the command "list-empty", while the printed outcome uses the tool name
  // "dalm-fill list-empty".
  EXPECT_NE(jsonl_lines()[0].find("\"command\":\"list-empty\""), std::string::npos);
}

TEST_F(DalmFill, WarnsOfStaleTemporaryFiles) {
  put("dir/doc.md", "{{AGENT:b}}\n");
  put("dir/x.tmp", "");
  // Only names ending in .tmp are reported; .tmpAB12cd is not, and x.tmp in `work` is not, because
  // it lies outside the document's directory.
  put("dir/.tmpAB12cd", "");
  put("x.tmp", "");
  put("doc.md", "{{AGENT:b}}\n");
  auto r = fill({"dir/doc.md", "--list-empty"});
  // Only the text before the legacy warning is compared, which holds exactly the two lines of the
  // stale-file warning.
  EXPECT_EQ(r.err.substr(0, r.err.find("warning: 1 slot")),
            "Warning: stale .tmp file detected: dir/x.tmp\n"
            "  \xE2\x86\x92 Previous operation may have failed. Inspect or delete before continuing.\n");
  EXPECT_EQ(r.exit_code, 0);
  // A trailing "/" does not make the document its own directory part.
  r = fill({"dir/doc.md/", "--list-empty"});
  EXPECT_EQ(r.err,
            "Warning: stale .tmp file detected: dir/x.tmp\n"
            "  \xE2\x86\x92 Previous operation may have failed. Inspect or delete before continuing.\n");
  // The stale-file check still looks in dir, but reading the path then fails because doc.md is a
  // file and not a directory.
  EXPECT_EQ(r.out, "cannot read 'dir/doc.md/': Not a directory\n");
  r = fill({"doc.md", "--list-empty"});
  // A document with no directory part gets no stale-file warning in this run, even though x.tmp
  // stands beside it in `work`.
  EXPECT_EQ(r.err.find("stale"), std::string::npos);
}

TEST_F(DalmFill, LoggingFailuresAreWarningsOnly) {
  // blocker is a plain file, so the database and log paths under it can never be created.
  put("blocker", "");
  env["TEVO_DB_PATH"] = (work / "blocker/state.db").string();
  env["TEVO_LOG_DIR"] = (work / "blocker/logs").string();
  put("doc.md", kS + "\n" + kE + "\n");
  auto r = fill({"doc.md", "--slot", "a", "v"});
  // Failures to open the database or write the logs only add warnings; the fill still succeeds
  // with exit code 0.
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "Filled 1 slot(s) in doc.md: a\n  [file] doc.md -> update\n");
  const std::string db_err = "opening database " + env["TEVO_DB_PATH"];
  EXPECT_NE(r.err.find("warning: failed to open database for slot fill logging: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("warning: failed to write JSONL log to " + env["TEVO_LOG_DIR"] + "/execution.jsonl\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("warning: failed to open database for logging: "), std::string::npos) << r.err;

  // A configuration file that does not parse: the defaults, without the overrides.
  put("bad.toml", "[paths\n");
  r = fill({"doc.md", "--slot", "a", "w", "--replace", "--config", "bad.toml"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(jsonl_lines().size(), 1u);
}

// A database held by another writer past its busy time-out is waited for once: after
// the first slot row fails busy, the run's other slot rows and its execution row are
// skipped with the warnings their failures give, so that the fill holds its document
// no longer than one time-out. The writer lets go while a second wait would still
// last: any row written then would show that the run waited again.
TEST_F(DalmFill, ABusyDatabaseIsWaitedForOnce) {
  std::string text;
  for (const char* n : {"a", "b", "c"})
    text += std::string("<!-- TEVO:SLOT ") + n + " START -->\n<!-- TEVO:SLOT " + n + " END -->\n";
  put("doc.md", text);
  exec_sql("SELECT 1");
  // Holding this write lock keeps the database busy, so every insert dalm-fill tries waits on it.
  auto writer = std::make_unique<tevo_testing::HeldWriteLock>(hold_write_lock("UPDATE counters SET seq = seq"));
  ASSERT_TRUE(writer->held());
  std::thread release([&] {
    // 8 s is past one 5 s time-out but within the 10 s that a second wait would reach, so any row
    // found afterwards would mean the run waited twice.
    std::this_thread::sleep_for(std::chrono::seconds(8));  // past the first time-out (5 s), within a second
    writer.reset();
  });
  auto r = fill({"doc.md", "--slot", "a", "1", "--slot", "b", "2", "--slot", "c", "3"});
  release.join();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "Filled 3 slot(s) in doc.md: a, b, c\n  [file] doc.md -> update\n");
  const std::string row = "warning: failed to log slot fill to SQLite: logging slot fill for artifact 'doc.md' slot '";
  // After the first busy failure, the rows for b and c and the execution row all fail with
  // warnings and are not waited on again.
  EXPECT_EQ(r.err, row + "a'\n" + row + "b'\n" + row +
                       "c'\nwarning: failed to write SQLite log: inserting execution log entry\n");
  EXPECT_NE(doc("doc.md").find("<!-- TEVO:SLOT c START -->\n3\n"), std::string::npos) << doc("doc.md");
  // No row reaches the database, yet the JSONL line is written and the document is filled.
  EXPECT_TRUE(fill_rows().empty());
  EXPECT_TRUE(run_rows().empty());
  EXPECT_EQ(jsonl_lines().size(), 1u);
}

TEST_F(DalmFill, ExplainReadsNothing) {
  // The document's directory does not exist, and --explain must still succeed, because it only
  // prints the plan.
  auto r = fill({"missing/doc.md", "--explain", "--dry-run"});
  EXPECT_EQ(r.exit_code, 0);
  const std::string st = state.string();
  // The plan shows the fixture's state directory as the database and log location, and dry_run is
  // true because of --dry-run.
  EXPECT_EQ(r.out, "Execution plan for dalm-fill\nExecution plan:\n  1. file: missing/doc.md\n  2. db_path: " + st +
                       "/state.db\n  3. log_dir: " + st + "/logs\n  4. dry_run: true\n  5. tool_version: 0.1.0\n");
  // --explain creates nothing, not even the state directory.
  EXPECT_FALSE(std::filesystem::exists(state));
}

}  // namespace
}  // namespace dalm_fill

namespace dalm_fill {
namespace {

// Envelope lines on code lines are examples for the listing and the fill alike: the
// fill goes where list_empty points, a run that reports a slot filled has changed the
// document, and an envelope without its END line is refused with the document unchanged.
TEST_F(DalmFill, FillsWhatTheEmptySlotListingReports) {
  // A fenced example holding an envelope and a marker for a; the real slot, if any, lies outside
  // it.
  const std::string example = "```md\n" + kS + "\n{{AGENT:a}}\n" + kE + "\n```\n";
  const std::string noop = "no slots filled in doc.md (all already filled or not found)\n";
  struct Case {
    const char* what;
    std::string in;
    std::vector<std::string> args;
    int exit_code;
    std::string out;  // the text output
    std::string err;
    std::string doc;     // the document after the run
    // This defaults to true, so a case sets it only when --list-empty must not report a.
    bool listed = true;  // --list-empty lists a
  };
  const Case cases[] = {
      {"an indented END line ends no body: the real body holds text",
       "# L\n\n" + kS + "\n    " + kE + "\n\nkept\n" + kE + "\n",
       {},
       0,
       noop,
       "",
       "# L\n\n" + kS + "\n    " + kE + "\n\nkept\n" + kE + "\n",
       false},
      {"an indented END line and no real one: the body runs on to text",
       kS + "\n\n    " + kE + "\n\ntext after\n",
       {},
       0,
       noop,
       "",
       kS + "\n\n    " + kE + "\n\ntext after\n",
       false},
      {"a fenced END line inside the body: the body runs to the real END line",
       kS + "\n{{AGENT:a}}\n```\n" + kE + "\n```\ntext\n" + kE + "\n",
       {},
       0,
       "Filled 1 slot(s) in doc.md: a\n  [file] doc.md -> update\n",
       "",
       kS + "\nv\n" + kE + "\n"},
      {"an envelope only inside a fence, a bare marker outside it",
       "```\n" + kS + "\n\n" + kE + "\n```\nReal: {{AGENT:a}}\n",
       {},
       0,
       "Filled 1 slot(s) in doc.md: a\n  [file] doc.md -> update\n",
       "warning: 1 slot(s) without envelope wrapper (legacy): a\n"
       "warning: slot 'a' has no envelope wrapper (legacy mode). Consider running expand_slot_envelopes().\n",
       "```\n" + kS + "\n\n" + kE + "\n```\nReal: v\n"},

      {"a fenced example before the real envelope",
       example + kS + "\n\n" + kE + "\n",
       {},
       0,
       "Filled 1 slot(s) in doc.md: a\n  [file] doc.md -> update\n",
       "",
       example + kS + "\nv\n" + kE + "\n"},
      {"a fenced START line alone",
       "```\n" + kS + "\n```\n# Notes\ntext\n" + kS + "\n\n" + kE + "\n",
       {},
       0,
       "Filled 1 slot(s) in doc.md: a\n  [file] doc.md -> update\n",
       "",
       "```\n" + kS + "\n```\n# Notes\ntext\n" + kS + "\nv\n" + kE + "\n"},
      {"only an example, with --replace",
       example,
       {"--replace"},
       0,
       noop,
       "warning: slot 'a' only found inside a code block; skipping\n",
       example,
       false},
      {"a misspelt END line",
       kS + "\n{{AGENT:a}}\n<!-- TEVO:SLOT a EDN -->\n<!-- TEVO:SLOT b START -->\n\n"
            "<!-- TEVO:SLOT b END -->\n",
       {},
       10,
       "failed to fill slot 'a': slot 'a' has a START line without an END line\n",
       "",
       kS + "\n{{AGENT:a}}\n<!-- TEVO:SLOT a EDN -->\n<!-- TEVO:SLOT b START -->\n\n<!-- TEVO:SLOT b END -->\n"},
  };
  for (const auto& c : cases) {
    put("doc.md", c.in);
    // Each case first lists the empty slots and then fills a, which checks that the fill goes
    // where the listing points.
    auto listed = fill({"doc.md", "--list-empty", "--json"});
    EXPECT_EQ(listed.out.find("\"empty\": [\n      \"a\"\n    ]") != std::string::npos, c.listed) << c.what;
    std::vector<std::string> args{"doc.md", "--slot", "a", "v"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = fill(args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.what;
    EXPECT_EQ(r.out, c.out) << c.what;
    // The expected stderr is the listing's warnings followed by the fill's warnings.
    EXPECT_EQ(listed.err + r.err, c.err) << c.what;
    EXPECT_EQ(doc("doc.md"), c.doc) << c.what;
  }
  // The same fill again would leave the text as it is: the slot is skipped.
  put("doc.md", kS + "\nv\n" + kE + "\n");
  // Filling a with the value it already holds counts as a skip even with --replace, which gives a
  // noop status and an empty slots_filled list.
  auto r = fill({"doc.md", "--slot", "a", "v", "--replace", "--json"});
  EXPECT_NE(r.out.find("\"status\": \"noop\""), std::string::npos) << r.out;
  EXPECT_NE(
      r.out.find("\"slots_filled\": [],\n    \"slots_remaining\": 0,\n    \"slots_skipped\": [\n      \"a\"\n    ]"),
      std::string::npos)
      << r.out;
}

// Markers and envelope lines inside another envelope's body: a listed slot is filled
// where the walk visits it, an unlisted one is skipped, a marker only inside another
// slot's body saying so, and a refused fill leaves the document as it was.
TEST_F(DalmFill, FillsOnlyTheSlotsTheWalkVisits) {
  const std::string noop = "no slots filled in doc.md (all already filled or not found)\n";
  // Each shared case gives a document, the slot to fill and whether it is listed; it also gives
  // the text after a fill, or the error and skip warning expected instead.
  const auto cases = tevo_testing::fill_cases();
  for (const auto& c : cases) {
    put("doc.md", c.doc);
    auto r = fill({"doc.md", "--slot", c.name, "V"});
    const std::string legacy = "warning: slot '" + c.name +
                               "' has no envelope wrapper (legacy mode). Consider running expand_slot_envelopes().\n";
    // A slot that is not listed is skipped with the case's own warning, and the run still
    // succeeds.
    if (!c.listed) {
      EXPECT_EQ(r.exit_code, 0) << c.what;
      EXPECT_EQ(r.out, noop) << c.what;
      EXPECT_EQ(r.err, c.skip) << c.what;
      EXPECT_EQ(doc("doc.md"), c.doc) << c.what;
    } else if (c.filled.empty()) {
      EXPECT_EQ(r.exit_code, 10) << c.what;
      EXPECT_EQ(r.out, "failed to fill slot '" + c.name + "': " + c.error + "\n") << c.what;
      EXPECT_EQ(r.err, c.legacy ? legacy : "") << c.what;
      EXPECT_EQ(doc("doc.md"), c.doc) << c.what;
    } else {
      EXPECT_EQ(r.exit_code, 0) << c.what;
      EXPECT_EQ(r.out, "Filled 1 slot(s) in doc.md: " + c.name + "\n  [file] doc.md -> update\n") << c.what;
      EXPECT_EQ(r.err, c.legacy ? legacy : "") << c.what;
      EXPECT_EQ(doc("doc.md"), c.filled) << c.what;
    }
  }
  // The listed bare b filled, the b left in a's body is skipped as such.
  const auto& first = cases.front();
  put("doc.md", first.doc);
  // In the first case the first pair fills the listed bare b; the second pair finds b only inside
  // a's body and is skipped with that warning.
  auto r = fill({"doc.md", "--slot", "b", "V", "--slot", "b", "W"});
  EXPECT_EQ(r.out, "Filled 1 slot(s) in doc.md: b\n  [file] doc.md -> update\n");
  EXPECT_TRUE(r.err.ends_with(tevo_testing::skipped_in_body("b"))) << r.err;
  EXPECT_EQ(doc("doc.md"), first.filled);
}

// Ten fills of one document at once, each of its own slot: every value stays,
// and no lock file is left beside the document.
TEST_F(DalmFill, ConcurrentFillsOfOneDocumentKeepEveryValue) {
  // Each of the ten runs fills its own slot s0 to s9 in the same document at the same time.
  constexpr int kFills = 10;
  std::string text, want;
  for (int i = 0; i < kFills; ++i) {
    const std::string n = "s" + std::to_string(i);
    text += "<!-- TEVO:SLOT " + n + " START -->\n{{AGENT:" + n + "}}\n<!-- TEVO:SLOT " + n + " END -->\n";
    want += "<!-- TEVO:SLOT " + n + " START -->\nvalue " + n + "\n<!-- TEVO:SLOT " + n + " END -->\n";
  }
  put("doc.md", text);
  std::vector<RunResult> results(kFills);
  std::vector<std::thread> runs;
  for (int i = 0; i < kFills; ++i)
    runs.emplace_back([&, i] {
      const std::string n = "s" + std::to_string(i);
      // Each thread writes only its own element, so the vector needs no lock of its own.
      results[static_cast<std::size_t>(i)] = fill({"doc.md", "--slot", n, "value " + n});
    });
  for (auto& t : runs) t.join();
  for (const auto& r : results) {
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("Filled 1 slot(s) in doc.md: s")) << r.out;
  }
  // Every value must survive, so no run may overwrite the document with an older copy of its text.
  EXPECT_EQ(doc("doc.md"), want);
  EXPECT_EQ(fill_rows().size(), static_cast<std::size_t>(kFills));
  std::vector<std::string> names;
  // Only doc.md may remain in `work`: no temporary file or lock file is left behind.
  for (const auto& e : std::filesystem::directory_iterator(work)) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"doc.md"});
}

// --from-stdin and --from-file without their one --slot NAME: the command line is
// checked before anything is read.
TEST_F(DalmFill, ValueSourcesCheckTheCommandLineBeforeReading) {
  put("doc.md", kS + "\n" + kE + "\n");
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const std::string needs = "--from-stdin/--from-file requires a --slot NAME to identify which slot to fill\n";
  const std::string single = "--from-stdin/--from-file can only be used with a single --slot NAME\n";
  const Case cases[] = {
      {{"--from-stdin"}, needs},
      {{"--from-file", "missing.md"}, needs},
      {{"--from-stdin", "--slot", "a", "x", "--slot", "b", "y"}, single},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"doc.md"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Standard input is invalid UTF-8, so if it were read first, a different error would show
    // instead of the command-line error.
    auto r = fill(args, "\xFF not text");  // reading it would fail first
    EXPECT_EQ(r.exit_code, 10) << c.out;
    EXPECT_EQ(r.out, c.out);
  }
  EXPECT_EQ(doc("doc.md"), kS + "\n" + kE + "\n");
}

TEST_F(DalmFill, HelpListsThePositionalOnce) {
  auto r = fill({"--help"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("Usage: dalm-fill [OPTIONS] FILE\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  FILE REQUIRED "), std::string::npos) << r.out;
  // FILE must appear only once in the help text, never twice in a row.
  EXPECT_EQ(r.out.find("FILE FILE"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace dalm_fill

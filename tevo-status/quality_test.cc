// Source quality metrics: the measuring functions, then the program end to end.
#include "quality.h"

#include "quality_detail.h"
#include "status_fixture.h"
#include "tevo_core/spawn.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace tevo_status {
namespace {

namespace fs = std::filesystem;
using tevo_testing::write_file;

TEST(LineCount, FinalLineFeedStartsNoLine) {
  EXPECT_EQ(line_count(""), 0u);
  EXPECT_EQ(line_count("a"), 1u);
  EXPECT_EQ(line_count("a\n"), 1u);
  EXPECT_EQ(line_count("a\nb"), 2u);
  EXPECT_EQ(line_count("\n\n"), 2u);
}

// The search is for the plain text "[workspace]": the ws manifest holds it only inside a TOML
// comment and still marks the root, while "[workspace.package]" has a dot after "workspace", so it
// never matches. From ws/crates/a/src the walk passes crates/a, whose manifest lacks the marker,
// and stops at ws.
TEST(WorkspaceRoot, NearestManifestWithThePlainMarker) {
  tevo_testing::TempDir tmp;
  write_file(tmp / "ws/Cargo.toml", "# [workspace] in a comment still marks the root\n");
  write_file(tmp / "ws/crates/a/Cargo.toml", "[package]\nname = \"a\"\n");
  write_file(tmp / "dotted/Cargo.toml", "[workspace.package]\nversion = \"1\"\n");
  fs::create_directories(tmp / "ws/crates/a/src");
  fs::create_directories(tmp / "dotted/x");
  EXPECT_EQ(find_workspace_root(tmp / "ws/crates/a/src"), tmp / "ws");
  // The nearest directory includes `start` itself, so starting at the marked folder returns that
  // folder.
  EXPECT_EQ(find_workspace_root(tmp / "ws"), tmp / "ws");
  // The climb from dotted/x goes on past the temporary folder, so this expects that no ancestor of
  // it holds a marked Cargo.toml.
  EXPECT_EQ(find_workspace_root(tmp / "dotted/x"), std::nullopt);
}

// Only a name ending in ".rs" counts: "y.rsx" and a file named just "rs" are left out. The loop
// link leads back to c, so without cycle detection x.rs would be found again on every pass.
TEST(CollectRsFiles, FollowsLinksButEndsOnACycle) {
  tevo_testing::TempDir tmp;
  write_file(tmp / "c/a/x.rs", "");
  write_file(tmp / "c/a/y.rsx", "");
  write_file(tmp / "c/a/rs", "");
  fs::create_directory_symlink(tmp / "c", tmp / "c/a/loop");  // back up the descent
  auto files = collect_rs_files(tmp / "c");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0], tmp / "c/a/x.rs");
  // A missing root gives an empty list, not an error.
  EXPECT_TRUE(collect_rs_files(tmp / "missing").empty());

  // 40 folders, each linked twice from the one before: 2^40 paths lead to the last
  write_file(tmp / "l/d40/z.rs", "");
  // Each d(i) gets two links, a and b, to d(i+1), so a walk that followed every link path would
  // reach d40 2^40 times. Expecting one file shows that each real folder is entered once.
  for (int i = 0; i < 40; ++i) {
    const fs::path next = tmp / "l" / ("d" + std::to_string(i + 1));
    fs::create_directories(tmp / "l" / ("d" + std::to_string(i)));
    // A directory link may name a target that does not exist yet; d(i+1) is made on the next pass,
    // and d40 by the write_file above.
    fs::create_directory_symlink(next, tmp / "l" / ("d" + std::to_string(i)) / "a");
    fs::create_directory_symlink(next, tmp / "l" / ("d" + std::to_string(i)) / "b");
  }
  EXPECT_EQ(collect_rs_files(tmp / "l/d0").size(), 1u);
}

// A workspace below a folder named "tests", inside a folder whose name a shell would
// take apart; its crates, source files and the two skill copies.
struct Workspace {
  tevo_testing::TempDir tmp;
  // Every absolute path under root passes through a folder named "tests", so only the part below
  // root may decide what counts as test code. The shell metacharacters in the name would split the
  // path or run the embedded touch if it were ever handed to a shell.
  fs::path base = tmp / "odd dir; $(touch pwned) 'q\"/tests";
  fs::path root = base / "ws";

  Workspace() {
    write_file(root / "Cargo.toml", "[workspace]\nmembers = [\"crates/*\"]\n");
    write_file(root / "crates/alpha/Cargo.toml", "[package]\n");
    // Two unwrap calls below src, and two test attributes on one line that both count.
    write_file(root / "crates/alpha/src/main.rs",
               "fn main() { x.unwrap(); y.unwrap(); }\n#[test] #[test]\nfn t() {}\n");
    write_file(root / "crates/alpha/src/lib.rs", "#[test]\nfn f() { z.expect(\"m\"); w.unwrap_or(1); }");
    write_file(root / "crates/alpha/tests/it.rs", "#[test]\nfn t() { a.unwrap(); }\n");
    // Four line feeds and then "last" with none: line_count gives 5, the largest main.rs in the
    // workspace.
    write_file(root / "crates/alpha/src/tests/main.rs", "a.unwrap();\n\n\n\nlast");
    write_file(root / "crates/beta/build.rs", "a.unwrap();\n");
    // A hundred lines, but outside any src folder, so it never raises main_rs_max_lines.
    write_file(root / "crates/beta/main.rs", std::string(100, '\n'));
    // The 0xFF byte makes the file not UTF-8, so its test attribute is not counted.
    write_file(root / "crates/beta/bad.rs", "#[test]\n\xff a.unwrap();\n");
    write_file(root / "crates/notes.txt", "");
    // A cycle under beta back to crates: measuring has to end despite it.
    fs::create_directory_symlink(root / "crates", root / "crates/beta/loop");
    ::mkfifo((root / "crates/beta/pipe.rs").c_str(), 0600);  // never read: it would block
    // Both copies are identical, so diff finds them in sync. SKILL.md has four line feeds, the
    // last one final: 4 lines.
    for (const char* agent : {".claude", ".codex"}) {
      const auto skill = base / agent / "skills/rust-tevo-tools";
      write_file(skill / "SKILL.md", "# Skill\n\none\ntwo\n");
      write_file(skill / "evals/evals.json", R"({"evals": [1, 2, 3, 4, 5], "other": {}})");
    }
  }
  fs::path skill(const char* agent) const { return base / agent / "skills/rust-tevo-tools"; }
};

// The skills are looked up beside the workspace, in root's parent (base/.claude), not inside root.
TEST(Measure, FiguresOfAWorkspace) {
  Workspace ws;
  auto m = measure(ws.root);
  EXPECT_EQ(m.crates, 2u);
  EXPECT_EQ(m.tests, 4u);              // two on one line; the non-UTF-8 file counts nothing
  EXPECT_EQ(m.unwrap_count, 3u);       // only below src and not below tests; unwrap_or is no call
  EXPECT_EQ(m.main_rs_max_lines, 5u);  // src/tests/main.rs counts; a main.rs outside src does not
  EXPECT_TRUE(m.mirror_synced);
  EXPECT_EQ(m.skill_lines, 4u);
  EXPECT_EQ(m.evals_count, 5u);
  // The relative check looks in the test's working directory, where a shell-run touch would have
  // put the file.
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists(ws.tmp / "pwned"));

  // Once the two copies differ, diff reports a difference and mirror_synced turns false.
  write_file(ws.skill(".codex") / "SKILL.md", "# Skill, changed\n");
  EXPECT_FALSE(measure(ws.root).mirror_synced);
  // With the second copy gone, diff is not run at all, and the mirror still counts as not synced.
  fs::remove_all(ws.base / ".codex");
  EXPECT_FALSE(measure(ws.root).mirror_synced);
  EXPECT_EQ(measure(ws.root).skill_lines, 4u);  // the first folder alone
}

// An object's "evals" array or a top-level array gives its length; any other shape, and text that
// does not parse, gives 0 rather than an error.
TEST(Measure, EvalsListForms) {
  struct Case {
    const char* text;
    std::uint64_t count;
  } cases[] = {{R"({"evals": [1, 2, 3, 4, 5]})", 5}, {"[1, 2, 3]", 3}, {R"({"cases": [1]})", 0},
               {R"({"evals": {"a": 1}})", 0},        {"{bad", 0},      {"42", 0}};
  tevo_testing::TempDir tmp;
  write_file(tmp / "ws/Cargo.toml", "[workspace]\n");
  for (const auto& c : cases) {
    // The same file is overwritten for each case, and measure reads it afresh each time, so
    // nothing carries over between cases.
    write_file(tmp / ".claude/skills/rust-tevo-tools/evals/evals.json", c.text);
    EXPECT_EQ(measure(tmp / "ws").evals_count, c.count) << c.text;
  }
}

// The aggregate fields follow the snapshot's declared order: timestamp, crates 2, tests 4,
// main_rs_max_lines 5, unwrap_count 3, mirror_synced, skill_lines 4, evals_count 5.
TEST(Snapshot, BothJsonForms) {
  QualityMetrics m{"2026-01-01T00:00:00-08:00", 2, 4, 5, 3, true, 4, 5};
  EXPECT_EQ(snapshot_text(m).value(),
            R"j({"timestamp":"2026-01-01T00:00:00-08:00","crates":2,"tests":4,"main_rs_max_lines":5,)j"
            R"j("unwrap_count":3,"mirror_synced":true,"skill_lines":4,"evals_count":5})j");
  // The outcome data holds the same figures with its keys sorted by byte.
  EXPECT_EQ(metrics_data(m).dump(),
            R"j({"crates":2,"evals_count":5,"main_rs_max_lines":5,"mirror_synced":true,"skill_lines":4,)j"
            R"j("tests":4,"timestamp":"2026-01-01T00:00:00-08:00","unwrap_count":3})j");
}

TEST_F(StatusE2E, QualityMeasuresRecordsAndNamesTheCommit) {
  Workspace ws;
  // Starting inside src means the workspace root has to be found by climbing.
  const auto start = ws.root / "crates/alpha/src";
  auto r = status({"quality", "--json", "--dry-run"}, start);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  auto j = outcome(r);
  EXPECT_EQ(j["summary"], "Quality: 2 crates, 4 tests, 3 unwrap, mirror=true");
  EXPECT_EQ(j["data"]["tests"], 4);
  const std::string ts = j["data"]["timestamp"];
  EXPECT_TRUE(ts.ends_with("-08:00") || ts.ends_with("-07:00")) << ts;  // the machine's zone (Los Angeles)
  // outside a git repository the commit is empty; the row is written even under --dry-run
  EXPECT_EQ(column("SELECT commit_hash FROM quality_snapshots"), std::vector<std::string>{""});
  // ordered_json keeps the stored key order, so begin() is the first key written.
  auto stored = nlohmann::ordered_json::parse(column("SELECT metrics_json FROM quality_snapshots")[0]);
  EXPECT_EQ(stored.begin().key(), "timestamp");
  EXPECT_EQ(stored["unwrap_count"], 3);

  // inside a repository: the short commit
  const std::vector<std::string> id = {"-c", "user.name=t", "-c", "user.email=t@example.com"};
  // The two inserts at the front build "-C root -c name -c email" before the git arguments. The
  // identity is given with -c, so the commit needs no git configuration on the machine.
  // ASSERT_TRUE returns only from the lambda.
  auto git = [&](std::vector<std::string> args) {
    args.insert(args.begin(), id.begin(), id.end());
    args.insert(args.begin(), {"-C", ws.root.string()});
    auto g = tevo_core::run_command("git", args);
    ASSERT_TRUE(g && g->succeeded()) << (g ? g->err : g.error().chain());
  };
  git({"init", "-q"});
  git({"add", "Cargo.toml"});
  git({"commit", "-q", "-m", "first"});
  // rev-parse ends its output with a line feed, which is why the stored hash gets "\n" added
  // before the comparison.
  auto head = tevo_core::run_command("git", {"-C", ws.root.string(), "rev-parse", "--short", "HEAD"}).value();
  EXPECT_EQ(status({"quality"}, start).out, "Quality: 2 crates, 4 tests, 3 unwrap, mirror=true\n");
  auto commits = column("SELECT commit_hash FROM quality_snapshots ORDER BY id");
  ASSERT_EQ(commits.size(), 2u);
  EXPECT_EQ(commits[1] + "\n", head.out);

  // without git on the search path: "unknown"; diff still runs
  const auto path_dir = root / "only-diff";
  fs::create_directories(path_dir);
  for (const char* dir : {"/usr/bin", "/bin"})
    if (fs::exists(fs::path(dir) / "diff")) {
      fs::create_symlink(fs::path(dir) / "diff", path_dir / "diff");
      break;
    }
  // The search path is now only the folder holding the diff link, so starting git fails while diff
  // still compares the skill copies.
  env["PATH"] = path_dir.string();
  auto no_git = outcome(status({"quality", "--json"}, start));
  EXPECT_EQ(no_git["data"]["mirror_synced"], true);
  EXPECT_EQ(column("SELECT commit_hash FROM quality_snapshots ORDER BY id DESC LIMIT 1"),
            std::vector<std::string>{"unknown"});
  EXPECT_FALSE(fs::exists(ws.tmp / "pwned") || fs::exists(start / "pwned"));
}

// The link's target is a regular file by type, yet reading it never ends. Under the memory limit
// the expected figures match the full run's, so the file is left out instead of failing the run.
TEST_F(StatusE2E, QualityLeavesOutASourceFileThatDoesNotFitInMemory) {
  if (auto why = tevo_testing::memory_limit_unusable(); !why.empty()) GTEST_SKIP() << why;
  Workspace ws;
  // a regular file by its type, but one that never ends
  fs::create_symlink("/proc/self/pagemap", ws.root / "crates/alpha/src/endless.rs");
  auto r = run_program_in_low_memory("tevo-status", {"quality"}, "", ws.root);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Quality: 2 crates, 4 tests, 3 unwrap, mirror=true\n");
}

TEST_F(StatusE2E, QualityOutsideAWorkspaceOrWithoutADatabase) {
  auto r = status({"quality"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "Not inside a cargo workspace\n");
  EXPECT_FALSE(fs::exists(db_path));  // nothing measured, nothing recorded

  Workspace ws;
  // "blocker" is a regular file, so no database can be created below it; quality still prints its
  // figures, exits 0 and writes nothing to stderr.
  write_file(root / "blocker", "");
  env["TEVO_DB_PATH"] = (root / "blocker/state.db").string();
  auto no_db = status({"quality"}, ws.root);
  EXPECT_EQ(no_db.exit_code, 0);
  EXPECT_EQ(no_db.out, "Quality: 2 crates, 4 tests, 3 unwrap, mirror=true\n");
  EXPECT_EQ(no_db.err, "");
}

}  // namespace
}  // namespace tevo_status

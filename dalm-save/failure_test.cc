// dalm-save when a write fails part-way: nothing half-written, and no disagreement
// between document, receipt and registry that a rerun would report as success.
#include "save_fixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace dalm_save {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tevo_testing::read_file;
using tevo_testing::write_file;

class SaveFailure : public SaveE2E {
 protected:
  SaveFailure() {
    // a template whose document does not hold the title, so that a long title grows the receipt alone
    write_file(templates / "plain.toml", "[meta]\ntemplate_name = \"plain\"\nschema_version = \"1\"\n");
    write_file(templates / "plain.body.md", "Owner: ${owner}\n");
  }

  static json plain(const std::string& owner, const std::string& title = "short") {
    json r = request("p");
    r["template"] = "plain";
    r["slots"] = json::object();
    r["title"] = title;
    r["fields"]["owner"] = owner;
    r["constraints"] = {{"allow_overwrite", true}};
    return r;
  }

  // What a run in a small tmpfs gave: the body's text, or why no tmpfs could be had here.
  struct TmpfsRun {
    std::string unusable;
    std::string text;
  };

  // Runs `body` in a child process with a private mount namespace in which `dir` is
  // a fresh tmpfs mounted with `options`; returns what `body` returned.
  static TmpfsRun in_small_tmpfs(const fs::path& dir, const std::string& options,
                                 const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) return {"", "pipe failed"};
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      // the first byte says which of the two follows: 'u' why there is no tmpfs, 't' the text
      std::string out = "u" + tevo_testing::enter_private_mount_namespace();
      if (out == "u") {
        if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0)
          out = "u" + std::string("mounting a tmpfs: ") + std::strerror(errno);
        else
          out = "t" + body();
      }
      std::size_t off = 0;
      while (off < out.size()) {
        const ssize_t n = ::write(fds[1], out.data() + off, out.size() - off);
        if (n <= 0) break;
        off += static_cast<std::size_t>(n);
      }
      ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    if (out.starts_with("u")) return {out.substr(1), ""};
    return {"", out.starts_with("t") ? out.substr(1) : out};
  }

  // Fills the file system of `dir` until `pages` free pages are left.
  static void leave_free_pages(const fs::path& dir, unsigned long pages) {
    struct statvfs st {};
    ::statvfs(dir.c_str(), &st);
    const unsigned long page = st.f_frsize;
    const unsigned long free = st.f_bavail;
    const std::string filler = read_file(dir / "filler");
    write_file(dir / "filler", filler + std::string((free - pages) * page, 'f'));
  }

  // What a run left: its exit code and streams, the files of `docs`, the registry's titles.
  json state_of(const tevo_testing::RunResult& r, const fs::path& docs) const {
    json files = json::object();
    for (const auto& e : fs::directory_iterator(docs))
      if (e.path().filename() != "filler") files[e.path().filename().string()] = read_file(e.path());
    return {{"exit", r.exit_code},
            {"out", r.out},
            {"err", r.err},
            {"files", files},
            {"rows", rows("SELECT title FROM artifact_registry", 1)}};
  }
};

TEST_F(SaveFailure, AFailedUpsertPutsTheReceiptBackSoThatARerunSaves) {
  // first save of a new artifact: the new receipt goes again, the document was never written
  exec_sql(
      "CREATE TRIGGER refuse_insert BEFORE INSERT ON artifact_registry BEGIN SELECT RAISE(ABORT, 'refused'); END;"
      "CREATE TRIGGER refuse_update BEFORE UPDATE ON artifact_registry BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  auto r = save(request(), {"--json"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "");
  json o = outcome(r);
  EXPECT_EQ(o["summary"], "database artifact upsert failed: upserting artifact note-1");
  EXPECT_TRUE(o["data"].contains("gate"));
  EXPECT_FALSE(fs::exists(work / "docs/note-1.md"));
  EXPECT_FALSE(fs::exists(work / "docs/note-1.md.receipt.json"));
  r = save(request());
  EXPECT_EQ(r.out, "database artifact upsert failed: upserting artifact note-1\n");
  EXPECT_EQ(r.err, "");  // the summary holds ": ", so no error line

  exec_sql("DROP TRIGGER refuse_insert");
  r = save(request());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("Saved note-1 to docs/note-1.md\n", 0), 0u) << r.out;
  EXPECT_EQ(rows("SELECT id FROM artifact_registry", 1), std::vector<std::string>{"note-1"});

  // an overwrite: the earlier receipt comes back, the earlier document was never replaced
  const std::string doc_before = read_file(work / "docs/note-1.md");
  const std::string receipt_before = read_file(work / "docs/note-1.md.receipt.json");
  json changed = request();
  changed["title"] = "Renamed";
  changed["constraints"] = {{"allow_overwrite", true}};
  r = save(changed);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "database artifact upsert failed: upserting artifact note-1\n");
  EXPECT_EQ(read_file(work / "docs/note-1.md"), doc_before);
  EXPECT_EQ(read_file(work / "docs/note-1.md.receipt.json"), receipt_before);

  exec_sql("DROP TRIGGER refuse_update");
  r = save(changed);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(rows("SELECT title FROM artifact_registry", 1), std::vector<std::string>{"Renamed"});
  EXPECT_EQ(json::parse(read_file(work / "docs/note-1.md.receipt.json"))["title"], "Renamed");

  std::vector<std::pair<std::string, int>> recorded;
  for (const auto& l : jsonl()) recorded.emplace_back(l["command"], l["exit_code"]);
  EXPECT_EQ(recorded, (std::vector<std::pair<std::string, int>>{
                          {"save", 1}, {"save", 1}, {"save", 0}, {"save", 1}, {"save", 0}}));
}

// A full disk at any write of a save leaves document, receipt and row as they stood.
TEST_F(SaveFailure, AFullDiskLeavesEverythingAsItStood) {
  const fs::path docs = work / "docs";
  fs::create_directories(docs);
  const TmpfsRun run = in_small_tmpfs(docs, "size=256k", [&]() -> std::string {
    json out;
    out["first"] = state_of(save(plain("first")), docs);
    // no page left: not even the receipt can be written
    leave_free_pages(docs, 0);
    out["no_room"] = state_of(save(plain("second")), docs);
    // one page: the receipt of two pages does not fit
    fs::remove(docs / "filler");
    leave_free_pages(docs, 1);
    out["receipt_fails"] = state_of(save(plain("second", std::string(5000, 't'))), docs);
    // one page: the receipt would fit, the document of two pages does not (it is written
    // first, beside the document, and renamed into place last)
    out["document_fails"] = state_of(save(plain(std::string(5000, 'o'), "long")), docs);
    fs::remove(docs / "filler");
    out["rerun"] = state_of(save(plain(std::string(5000, 'o'), "long")), docs);
    // two pages: the pending document and the new receipt fit, nothing more; the
    // registry refuses the row, and the old receipt (the document's only one) comes
    // back without a block of its own
    exec_sql("CREATE TRIGGER refuse_update BEFORE UPDATE ON artifact_registry BEGIN SELECT RAISE(ABORT, 'no'); END;");
    leave_free_pages(docs, 2);
    out["upsert_refused"] = state_of(save(plain("third")), docs);
    exec_sql("DROP TRIGGER refuse_update");
    return out.dump();
  });
  if (!run.unusable.empty()) GTEST_SKIP() << "no private tmpfs here: " << run.unusable;
  json rep = json::parse(run.text, nullptr, false);
  ASSERT_FALSE(rep.is_discarded()) << run.text;

  const json& first = rep["first"];
  ASSERT_EQ(first["exit"], 0) << first;
  for (const char* step : {"no_room", "receipt_fails", "document_fails"}) {
    const json& failed = rep[step];
    EXPECT_EQ(failed["exit"], 1) << step;
    EXPECT_EQ(failed["out"], "") << step;
    EXPECT_EQ(failed["err"], "") << step;
    EXPECT_EQ(failed["files"], first["files"]) << step;  // as before, no temporary file left
    EXPECT_EQ(failed["rows"], first["rows"]) << step;
  }

  const json& rerun = rep["rerun"];
  EXPECT_EQ(rerun["exit"], 0) << rerun;
  EXPECT_EQ(rerun["out"].get<std::string>().rfind("Saved p to docs/p.md\n", 0), 0u) << rerun;
  EXPECT_EQ(json::parse(rerun["files"]["p.md.receipt.json"].get<std::string>())["title"], "long");
  EXPECT_EQ(rerun["rows"], json::array({"long"}));

  const json& refused = rep["upsert_refused"];
  EXPECT_EQ(refused["exit"], 1) << refused;
  EXPECT_EQ(refused["out"], "database artifact upsert failed: upserting artifact p\n") << refused;
  EXPECT_EQ(refused["files"], rerun["files"]);
  EXPECT_EQ(refused["rows"], rerun["rows"]);
}

// A receipt that is there but cannot be read (an I/O error while reading it, injected)
// may hold a close or another agent's claim: the save ends before writing, with its
// failed outcome, and leaves the receipt byte for byte.
TEST_F(SaveFailure, AReceiptThatCannotBeReadIsKeptAndEndsTheSave) {
  const auto strace = usable_strace(env);
  if (!strace) GTEST_SKIP() << "strace is missing or cannot trace here";
  ASSERT_EQ(save(request()).exit_code, 0);
  json changed = request();
  changed["title"] = "Renamed";
  changed["constraints"] = {{"allow_overwrite", true}};
  write_file(work / "req.json", changed.dump());
  const auto before = snapshot(work);
  const auto lines_before = jsonl().size();
  auto r = run_traced(*strace, {"-f", "-o", "/dev/null", "-P", (work / "docs/note-1.md.receipt.json").string(), "-e",
                                "trace=read", "-e", "inject=read:error=EIO:when=1",
                                tevo_testing::bin_path("dalm-save").string(), "--from", "req.json", "--json"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(outcome(r)["summary"], "failed to read existing receipt docs/note-1.md.receipt.json");
  EXPECT_EQ(r.err,
            "warning: failed to read existing receipt 'docs/note-1.md.receipt.json': Input/output error\n"
            "warning: existing artifact has no readable receipt provenance (MISSING_RECEIPT)\n");
  EXPECT_EQ(snapshot(work), before);
  EXPECT_EQ(jsonl().size(), lines_before);  // not recorded
  EXPECT_EQ(rows("SELECT title FROM artifact_registry", 1), std::vector<std::string>{"Note note-1"});
}

// Where the receipt cannot be linked as the spare (no hard links), its bytes are
// copied create-only and the save goes on; where that cannot be written either, the
// save ends before writing anything.
TEST_F(SaveFailure, ASpareThatCannotBeLinkedIsCopiedElseNothingIsWritten) {
  const auto strace = usable_strace(env);
  if (!strace) GTEST_SKIP() << "strace is missing or cannot trace here";
  struct Case {
    std::string name;
    std::vector<std::string> injections;
    bool saves;
  };
  const std::vector<Case> cases = {
      {"no hard links", {"-e", "inject=linkat:error=EPERM"}, true},
      {"no hard links and no room", {"-e", "inject=linkat:error=EPERM", "-e", "inject=renameat2:error=ENOSPC"}, false},
  };
  json changed = request();
  changed["title"] = "Renamed";
  changed["constraints"] = {{"allow_overwrite", true}};
  for (const auto& c : cases) {
    fs::remove_all(work / "docs");
    exec_sql("DELETE FROM artifact_registry");
    ASSERT_EQ(save(request()).exit_code, 0) << c.name;
    write_file(work / "req.json", changed.dump());
    const auto before = snapshot(work);
    std::vector<std::string> args = {"-f", "-o", "/dev/null", "-e", "trace=linkat,renameat2"};
    args.insert(args.end(), c.injections.begin(), c.injections.end());
    args.insert(args.end(), {tevo_testing::bin_path("dalm-save").string(), "--from", "req.json"});
    auto r = run_traced(*strace, args);
    if (c.saves) {
      EXPECT_EQ(r.exit_code, 0) << c.name << r.err;
      EXPECT_EQ(json::parse(read_file(work / "docs/note-1.md.receipt.json"))["title"], "Renamed") << c.name;
      EXPECT_FALSE(fs::exists(work / "docs/.note-1.md.receipt~")) << c.name;
      EXPECT_EQ(rows("SELECT title FROM artifact_registry", 1), std::vector<std::string>{"Renamed"}) << c.name;
    } else {
      EXPECT_EQ(r.exit_code, 1) << c.name;
      EXPECT_EQ(r.out, "") << c.name;
      EXPECT_EQ(r.err, "") << c.name;  // "receipt write failed: renaming temp file to ..." holds ": "
      EXPECT_EQ(snapshot(work), before) << c.name;
      EXPECT_EQ(rows("SELECT title FROM artifact_registry", 1), std::vector<std::string>{"Note note-1"}) << c.name;
    }
  }
}

// A receipt name longer than a file name may be: the save fails before anything is
// written, and no cleanup warns about a receipt that could never have existed.
TEST_F(SaveFailure, AReceiptNameTooLongWritesNothingAndWarnsNothing) {
  json req = plain("x");
  req["output_path"] = "docs/" + std::string(250, 'n') + ".md";  // 253 bytes; the receipt's name would be 266
  fs::create_directories(work / "docs");
  auto r = save(req);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(fs::is_empty(work / "docs"));
  EXPECT_TRUE(rows("SELECT id FROM artifact_registry", 1).empty());
}

// Running out of memory ends the save through the failure of its step, never in an
// abort: a template whose markers are too many to wrap and count fails as the
// template does (an evaluation error, so no outcome), a verdict too large for its JSON
// as the outcome does; nothing is written either way.
TEST_F(SaveFailure, RunningOutOfMemoryEndsInTheFailedStep) {
  if (auto why = tevo_testing::memory_limit_unusable(); !why.empty()) GTEST_SKIP() << why;
  const std::string meta = "[meta]\ntemplate_name = \"x\"\nschema_version = \"1\"\n";
  std::string markers = "# ${title}\n", placeholders;
  for (int i = 0; i < 400000; ++i) markers += "{{AGENT:s" + std::to_string(i) + "}}\n";
  for (int i = 0; i < 100000; ++i) placeholders += "${u" + std::to_string(i) + "}\n";  // a reason each
  write_file(templates / "markers.toml", meta);
  write_file(templates / "markers.body.md", markers);
  write_file(templates / "unfilled.toml", meta);
  write_file(templates / "unfilled.body.md", placeholders);
  const struct {
    std::string tpl;
    std::vector<std::string> extra;
    std::string err;
    std::size_t lines;  // in the log after the run
  } cases[] = {
      {"markers", {}, "", 0},  // "template error: Cannot allocate memory"
      {"unfilled", {"--json"}, "error: failed to serialize outcome: Cannot allocate memory\n", 1},  // the denial
  };
  for (const auto& c : cases) {
    json req = request("m");
    req["template"] = c.tpl;
    req["slots"] = json::object();
    write_file(work / "req.json", req.dump());
    std::vector<std::string> args = {"--from", "req.json"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto r = run_program_in_low_memory("dalm-save", args);
    EXPECT_EQ(r.exit_code, 1) << c.tpl << "\n" << r.err;
    EXPECT_EQ(r.out, "") << c.tpl;
    EXPECT_EQ(r.err, c.err) << c.tpl;
    EXPECT_FALSE(fs::exists(work / "docs")) << c.tpl;
    EXPECT_EQ(jsonl_lines().size(), c.lines) << c.tpl;
  }
}

// Running out of memory in a read learns nothing, so no writer of the document takes
// it for an answer ("does not parse", "no row", "not complete"): each ends through that
// read's failure before it writes anything, and leaves no pending copy. Each limit lets
// the program start and read what comes before, and is too small for the intended step:
// the parse of a receipt or spare with a 30 MB member the reader skips (read whole
// within 75 MB, parsed from about 120 MB), or a registry row of 30 MB (SQLite's own
// allocation): the noop's row, the row looked up before the receipt is replaced, the
// row a close by id finds its document by, the row of a close cut short after its
// receipt (its status the 30 MB: the close's other lookups do not read that column).
TEST_F(SaveFailure, RunningOutOfMemoryInAReadIsNeverAnAnswer) {
  if (auto why = tevo_testing::memory_limit_unusable(); !why.empty()) GTEST_SKIP() << why;
  using Words = std::vector<std::string>;
  const fs::path docs = work / "docs", receipt = work / "docs/note-1.md.receipt.json";
  const std::string receipt_name = "docs/note-1.md.receipt.json", spare_name = "docs/.note-1.md.receipt~";
  json changed = request();
  changed["fields"]["owner"] = "dev";
  changed["constraints"] = {{"allow_overwrite", true}};
  write_file(work / "changed.json", changed.dump());
  write_file(work / "same.json", request().dump());
  const Words close = {
      "--artifact-path", "docs/note-1.md", "--terminal-kind", "blocked", "--summary", "s", "--blocker-reason", "r"};
  enum class Large { Receipt, Spare, Row, ClosedRow };
  const struct {
    std::string program;
    Words args;
    Large large;
    int exit_code;
    std::string out;
    std::string err;
    std::size_t recorded;  // lines the run adds to the log
  } cases[] = {
      {"dalm-save",
       {"--from", "same.json"},
       Large::Receipt,
       1,
       "failed to read existing receipt " + receipt_name,
       "warning: failed to read existing receipt '" + receipt_name + "': Cannot allocate memory\n" +
           "error: failed to read existing receipt " + receipt_name + "\n",
       0},
      {"dalm-save",
       {"--from", "same.json"},
       Large::Spare,
       1,
       "failed to read existing receipt " + spare_name,
       "error: failed to read existing receipt " + spare_name + "\n",
       0},
      {"dalm-save",
       {"--from", "same.json"},
       Large::Row,
       1,
       "database artifact lookup failed: Cannot allocate memory",
       "",
       1},
      {"dalm-save",
       {"--from", "changed.json"},
       Large::Row,
       1,
       "database artifact lookup failed: Cannot allocate memory",
       "",
       1},
      {"dalm-close", close, Large::Receipt, 1, "", "", 0},  // "failed to read receipt '...': Cannot allocate memory"
      {"dalm-close", close, Large::Spare, 1, "failed to read existing receipt " + spare_name,
       "error: failed to read existing receipt " + spare_name + "\n", 0},
      {"dalm-close", tevo_testing::concat({"--artifact-id", "note-1"}, Words(close.begin() + 2, close.end())),
       Large::Row, 1, "", "", 0},  // "failed to query artifact 'note-1' from registry: Cannot allocate memory"
      {"dalm-close", close, Large::ClosedRow, 1, "", "", 0},  // the same, never "not complete"
      {"tevo-gate", tevo_testing::concat({"close"}, close), Large::Receipt, 1, "", "", 0},
      {"dalm-fill",
       {"docs/note-1.md", "--slot", "next", "soon"},
       Large::Spare,
       10,
       "failed to read existing receipt " + spare_name,
       "",
       0},
      {"dalm-init",
       {"render", "note", "--output", "docs/note-1.md", "--var", "title", "T", "--force"},
       Large::Spare,
       1,
       "failed to read existing receipt " + spare_name,
       "error: failed to read existing receipt " + spare_name + "\n",
       0},
  };
  const std::string member = "{\"notes\": \"" + std::string(30u << 20, 'n') + "\",";
  for (const auto& c : cases) {
    const std::string name = c.program + " " + c.args.front() + " " + c.args[1] + " over a large " +
                             (c.large == Large::Row         ? "row"
                              : c.large == Large::ClosedRow ? "row of a cut-short close"
                              : c.large == Large::Spare     ? "spare"
                                                            : "receipt");
    fs::remove_all(docs);
    exec_sql("DELETE FROM artifact_registry");
    ASSERT_EQ(save(request(), {}, "first.json").exit_code, 0);
    const std::string saved = read_file(receipt);
    if (c.large == Large::Receipt) write_file(receipt, member + saved.substr(1));
    if (c.large == Large::Spare) {  // a save cut short before its document, the receipt it replaced kept
      write_file(work / spare_name, member + saved.substr(1));
      write_file(docs / ".note-1.md.new~", "# pending\n");
    }
    if (c.large == Large::Row) exec_sql("UPDATE artifact_registry SET title = printf('%.*c', 31457280, 't')");
    if (c.large == Large::ClosedRow) {  // closed, the row not yet
      ASSERT_EQ(run_program("dalm-close", close).exit_code, 0);
      exec_sql("UPDATE artifact_registry SET status = printf('%.*c', 31457280, 's')");
    }
    const auto before = snapshot(work);
    const std::string row_sql = "SELECT id, status, updated_at, file_path FROM artifact_registry";
    const auto row_before = rows(row_sql, 4);
    const std::size_t lines = jsonl_lines().size();

    const unsigned long long mb = c.large == Large::Row || c.large == Large::ClosedRow ? 30 : 75;
    auto r = tevo_testing::run_with_memory_limit(mb << 20, tevo_testing::bin_path(c.program), c.args, env, "", work);
    EXPECT_EQ(r.exit_code, c.exit_code) << name << "\n" << r.out << r.err;
    EXPECT_EQ(r.out, c.out.empty() ? "" : c.out + "\n") << name;
    EXPECT_EQ(r.err, c.err) << name;
    EXPECT_EQ(snapshot(work), before) << name;  // no pending copy left beside what stood
    EXPECT_EQ(rows(row_sql, 4), row_before) << name;
    EXPECT_EQ(jsonl_lines().size(), lines + c.recorded) << name;
  }
}

// The spare's and the pending copy's names are the suite's own: whatever else stands
// there (a link, a folder) is no file of a save and goes before the save reads
// anything; what cannot go ends the save before it writes, saying which file, in text
// and in JSON.
TEST_F(SaveFailure, WhatElseStandsAtTheReservedNamesGoesOrIsNamed) {
  const fs::path docs = work / "docs";
  json changed = request();
  changed["title"] = "Renamed";
  changed["constraints"] = {{"allow_overwrite", true}};
  struct Kind {
    const char* name;
    std::function<void(const fs::path&)> plant;
    bool removable;
  };
  const std::vector<Kind> kinds = {
      {"a dangling link", [&](const fs::path& at) { fs::create_symlink(docs / "nowhere", at); }, true},
      {"a link to the receipt", [&](const fs::path& at) { fs::create_symlink("note-1.md.receipt.json", at); }, true},
      {"an empty folder", [](const fs::path& at) { fs::create_directory(at); }, true},
      {"a folder that holds a file", [](const fs::path& at) { write_file(at / "kept", "x"); }, false},
  };
  for (const char* name : {".note-1.md.receipt~", ".note-1.md.new~"}) {
    for (const auto& kind : kinds) {
      const std::string what = std::string(kind.name) + " at " + name;
      fs::remove_all(docs);
      exec_sql("DELETE FROM artifact_registry");
      ASSERT_EQ(save(request()).exit_code, 0) << what;
      kind.plant(docs / name);
      const auto before = snapshot(work);
      auto r = save(changed);
      if (kind.removable) {
        EXPECT_EQ(r.exit_code, 0) << what << r.err;
        EXPECT_TRUE(r.out.starts_with("Saved note-1 to docs/note-1.md\n")) << what << r.out;
        EXPECT_FALSE(fs::exists(fs::symlink_status(docs / name))) << what;
        EXPECT_EQ(json::parse(read_file(docs / "note-1.md.receipt.json"))["title"], "Renamed") << what;
        continue;
      }
      const std::string said = "cannot remove stale file docs/" + std::string(name);
      EXPECT_EQ(r.exit_code, 1) << what;
      EXPECT_EQ(r.out, said + "\n") << what;
      EXPECT_EQ(r.err, "error: " + said + "\n") << what;
      auto j = save(changed, {"--json"});
      EXPECT_EQ(j.exit_code, 1) << what;
      EXPECT_EQ(outcome(j)["summary"], said) << what;
      EXPECT_EQ(snapshot(work), before) << what;
    }
  }
}

// A spare of another account that cannot be read: alone (its save had finished) it
// says nothing and goes; beside the pending copy it holds what stood before a save cut
// short, and the save ends before writing, naming it.
TEST_F(SaveFailure, ASpareAnotherAccountKeepsFromUsIsRemovedOrNamed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to leave files to another account";
  if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv is missing";
  ASSERT_EQ(save(request()).exit_code, 0);
  const fs::path docs = work / "docs", spare = docs / ".note-1.md.receipt~";
  for (const fs::path& p : {root.path(), work, docs}) fs::permissions(p, fs::perms::all);
  // the folders above the test's own (TMPDIR a private folder, say) are not the test's to open
  if (auto why = tevo_testing::unreachable_by(65534, docs); !why.empty())
    GTEST_SKIP() << "the other account cannot reach the test's folder: " << why;
  for (const char* file : {"note-1.md", "note-1.md.receipt.json"})
    fs::permissions(docs / file, fs::perms::others_read, fs::perm_options::add);
  tevo_testing::Env as_nobody = env;
  as_nobody["TEVO_DB_PATH"] = (work / "nobody.db").string();
  as_nobody["TEVO_LOG_DIR"] = work.string();
  auto save_as_nobody = [&](const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"--reuid=65534",  "--regid=65534",
                                     "--clear-groups", tevo_testing::bin_path("dalm-save").string(),
                                     "--from",         "req.json"};
    args.insert(args.end(), extra.begin(), extra.end());
    return tevo_testing::run("/usr/bin/setpriv", args, as_nobody, "", work);
  };
  write_file(work / "req.json", request().dump());
  fs::permissions(work / "req.json", fs::perms::all);

  write_file(spare, read_file(docs / "note-1.md.receipt.json"));
  fs::permissions(spare, fs::perms::owner_read | fs::perms::owner_write);
  auto alone = save_as_nobody({"--json"});
  EXPECT_EQ(alone.exit_code, 0) << alone.err << alone.out;
  EXPECT_EQ(outcome(alone)["summary"], "Saved note-1 to docs/note-1.md");  // the row, in that account's database
  EXPECT_FALSE(fs::exists(spare));

  write_file(spare, read_file(docs / "note-1.md.receipt.json"));
  fs::permissions(spare, fs::perms::owner_read | fs::perms::owner_write);
  write_file(docs / ".note-1.md.new~", "a cut-short save's document\n");
  const auto before = snapshot(work);
  auto named = save_as_nobody({"--json"});
  EXPECT_EQ(named.exit_code, 1) << named.err;
  EXPECT_EQ(outcome(named)["summary"], "failed to read existing receipt docs/.note-1.md.receipt~");
  EXPECT_EQ(snapshot(work), before);
}

// A render past its work bound ends the evaluation with that error alone, before
// anything is written or recorded: "error: rendering exceeds its work limit", which
// holds no ": " (so it is printed, where running out of memory there is silent), and
// nothing with --json.
TEST_F(SaveFailure, ARenderPastItsWorkBoundEndsTheSaveBeforeAnyWrite) {
  tevo_testing::write_overworked_template(templates, "overworked");
  json req = request("o");
  req["template"] = "overworked";
  const struct {
    std::vector<std::string> extra;
    std::string err;
  } cases[] = {
      {{}, "error: rendering exceeds its work limit\n"},
      {{"--json"}, ""},
  };
  for (const auto& c : cases) {
    auto r = save(req, c.extra);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_FALSE(fs::exists(work / "docs"));
  EXPECT_TRUE(jsonl_lines().empty());
}

// A recording that runs out of memory after the outcome was printed (copying the run's
// facts and options, building its entry, its line or its row, opening its connection)
// keeps the outcome and the code of the run's work, writes neither log and says so once,
// in the program's own JSONL warning: at every allocation of the recording in turn, up
// to the one after which the line has gone in.
TEST_F(SaveFailure, RunningOutOfMemoryWhileRecordingKeepsTheOutcomeAndTheCodeAndWritesNoLog) {
  if (auto why = tevo_testing::failing_allocation_unusable(); !why.empty()) GTEST_SKIP() << why;
  const std::string warning = "warning: failed to write JSONL log: Cannot allocate memory\n";
  const struct {
    std::string program;
    std::vector<std::string> words;
    std::string out;  // how the outcome begins
    std::string err;
  } cases[] = {
      {"dalm-save", {"--from", "req.json"}, "Saved note-1 to docs/note-1.md\n", warning},
      {"tevo-gate", {"save", "--from", "req.json"}, "save gate allow", warning},
      {"dalm-close",
       {"--artifact-path", "docs/saved.md", "--terminal-kind", "blocked", "--summary", "s", "--blocker-reason", "r"},
       "Closed saved as blocked",
       warning},
      {"dalm-fill",
       {"docs/f.md", "--slot", "s", "v"},
       "Filled 1 slot(s)",
       "warning: failed to write JSONL log to Cannot allocate memory\n"},
  };
  write_file(work / "req.json", request().dump());
  json saved = request("saved");
  write_file(work / "saved.json", saved.dump());
  ASSERT_EQ(save_args({"--from", "saved.json"}).exit_code, 0);
  write_file(work / "docs/f.md", "# F\n<!-- TEVO:SLOT s START -->\n<!-- TEVO:SLOT s END -->\n");
  exec_sql("DELETE FROM execution_log");
  fs::remove(state / "logs/execution.jsonl");
  // each run starts from this state: the work folder and the state folder as they are now
  const fs::path kept = root / "kept";
  fs::create_directories(kept);
  fs::copy(work, kept / "work", fs::copy_options::recursive);
  fs::copy(state, kept / "state", fs::copy_options::recursive);
  for (const auto& c : cases) {
    unsigned long nth = 1;
    for (; nth <= 400; ++nth) {
      for (const auto& [from, to] : {std::pair{kept / "work", work}, std::pair{kept / "state", state}}) {
        fs::remove_all(to);
        fs::copy(from, to, fs::copy_options::recursive);
      }
      const auto r = run_program_with_failing_allocation({.nth = nth, .from = tevo_testing::CountFrom::Output},
                                                         c.program, c.words);
      const std::string what = c.program + " at allocation " + std::to_string(nth);
      EXPECT_EQ(r.exit_code, 0) << what << "\n" << r.err;
      EXPECT_TRUE(r.out.starts_with(c.out)) << what << "\n" << r.out;
      if (!jsonl_lines().empty()) break;  // the failure came after the line went in
      EXPECT_EQ(r.err, c.err) << what;
      EXPECT_EQ(rows("SELECT tool FROM execution_log", 1), std::vector<std::string>()) << what;
    }
    EXPECT_GT(nth, 1u) << c.program;
    EXPECT_LE(nth, 400u) << c.program << ": the line never went in";
  }
}

}  // namespace
}  // namespace dalm_save

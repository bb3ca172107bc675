// Runs cut short: whatever state a save or close was stopped in, the same command run
// again completes it, so that document, receipt and registry row agree.
#include "save_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <sstream>

namespace dalm_save {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tevo_testing::read_file;
using tevo_testing::write_file;
using Words = std::vector<std::string>;

class Interrupted : public SaveE2E {
 protected:
  // The same document saved again with another title and owner.
  static json renamed() {
    json r = request();
    r["title"] = "Note renamed";
    r["fields"]["owner"] = "dev";
    r["constraints"] = {{"allow_overwrite", true}};
    return r;
  }

  const fs::path doc = work / "docs/note-1.md";
  const fs::path receipt = work / "docs/note-1.md.receipt.json";

  tevo_testing::RunResult close(const Words& args) { return run_program("dalm-close", args); }
  static Words blocked() {
    return {"--artifact-id", "note-1", "--terminal-kind",  "blocked",
            "--summary",     "waits",  "--blocker-reason", "review"};
  }

  // Document, receipt and row describe `req`, and saving it again is a noop.
  void expect_agreement(const json& req, const std::string& name) {
    const std::string text = read_file(doc);
    const json r = json::parse(read_file(receipt), nullptr, false);
    ASSERT_FALSE(r.is_discarded()) << name;
    EXPECT_NE(text.find("# " + req["title"].get<std::string>() + "\n"), std::string::npos) << name << text;
    EXPECT_NE(text.find("Owner: " + req["fields"]["owner"].get<std::string>() + "\n"), std::string::npos) << name;
    EXPECT_EQ(r["title"], req["title"]) << name;
    EXPECT_EQ(r["bytes_written"], text.size()) << name;
    EXPECT_EQ(rows("SELECT title, file_path FROM artifact_registry", 2),
              Words{req["title"].get<std::string>() + "\tdocs/note-1.md"})
        << name;
    auto again = save(req);
    EXPECT_EQ(again.out, "save noop: docs/note-1.md already matches requested content\n") << name;
  }
};

TEST_F(Interrupted, TheSameCommandRunAgainCompletesTheRun) {
  // saves request() and keeps its document and receipt, then saves renamed() over them
  auto saved_twice = [&](std::string& doc_before, std::string& receipt_before) {
    ASSERT_EQ(save(request()).exit_code, 0);
    doc_before = read_file(doc);
    receipt_before = read_file(receipt);
    ASSERT_EQ(save(renamed()).exit_code, 0);
  };
  struct Case {
    std::string name;
    std::function<void()> build;  // leaves the state a cut-short run left
    bool closes;                  // the command is the close, else the save of renamed()
  };
  const std::vector<Case> cases = {
      {"new document, old receipt and row",
       [&] {
         std::string d, rc;
         saved_twice(d, rc);
         write_file(receipt, rc);
         exec_sql("UPDATE artifact_registry SET title = 'Note note-1'");
       },
       false},
      {"new document and receipt, old row",
       [&] {
         std::string d, rc;
         saved_twice(d, rc);
         exec_sql("UPDATE artifact_registry SET title = 'Note note-1'");
       },
       false},
      {"document and receipt without a row",
       [&] {
         ASSERT_EQ(save(renamed()).exit_code, 0);
         exec_sql("DELETE FROM artifact_registry");
       },
       false},
      {"new receipt and row, old document",
       [&] {
         std::string d, rc;
         saved_twice(d, rc);
         write_file(doc, d);
       },
       false},
      {"old document and row, the receipt removed by a restore on a full disk",
       [&] {
         ASSERT_EQ(save(request()).exit_code, 0);
         fs::remove(receipt);
       },
       false},
      {"a closed receipt with the row still created",
       [&] {
         ASSERT_EQ(save(renamed()).exit_code, 0);
         ASSERT_EQ(close(blocked()).exit_code, 0);
         exec_sql("UPDATE artifact_registry SET status = 'created'");
       },
       true},
  };
  for (const auto& c : cases) {
    fs::remove_all(work / "docs");
    exec_sql("DELETE FROM artifact_registry");
    c.build();
    if (!c.closes) {
      auto r = save(renamed());
      EXPECT_EQ(r.exit_code, 0) << c.name << r.err;
      EXPECT_EQ(r.out.rfind("Saved note-1 to docs/note-1.md\n", 0), 0u) << c.name << r.out;
      expect_agreement(renamed(), c.name);
      continue;
    }
    auto r = close(blocked());
    EXPECT_EQ(r.exit_code, 0) << c.name << r.err;
    EXPECT_EQ(r.out.rfind("Closed note-1 as blocked\n", 0), 0u) << c.name << r.out;
    EXPECT_EQ(rows("SELECT status FROM artifact_registry", 1), Words{"complete"}) << c.name;
    EXPECT_EQ(json::parse(read_file(receipt))["status"], "complete") << c.name;
    EXPECT_EQ(close(blocked()).out, "close noop: note-1 already has identical terminal data\n") << c.name;
    expect_agreement(renamed(), c.name);  // a save noop after the close keeps it closed
    EXPECT_EQ(rows("SELECT status FROM artifact_registry", 1), Words{"complete"}) << c.name;
  }
}

// The calls that give files their names, replace them and remove them; writes through
// a folder's descriptor use the *at forms.
const std::vector<std::string> kNamingCalls = {"rename", "renameat", "renameat2", "link",
                                               "linkat", "unlink",   "unlinkat"};

// How often a traced run made each of kNamingCalls (strace -o output, one call a line).
std::map<std::string, int> naming_calls(const std::string& trace) {
  std::map<std::string, int> made;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    const std::string name = line.substr(0, line.find('('));
    if (std::find(kNamingCalls.begin(), kNamingCalls.end(), name) != kNamingCalls.end()) ++made[name];
  }
  return made;
}

// dalm-save killed at each of its writes in turn (every call that names, replaces or
// removes a file, and the row's write), in three kinds of overwrite: by its own session
// (keeping the title and the length), by another session of the same agent, and over
// a document without a receipt. The next run completes the save as the uncut run made
// it: document, receipt and row agree, and the receipt is the uncut run's in every key
// but saved_at (the overwrite class and the previous session included).
TEST_F(Interrupted, ASaveKilledAtEachWriteIsCompletedByTheNextRun) {
  const auto strace = usable_strace(env);
  if (!strace) GTEST_SKIP() << "strace is missing or cannot trace here";
  json changed = request();
  changed["fields"]["owner"] = "dev";  // as long as "ops"
  changed["constraints"] = {{"allow_overwrite", true}};
  json other_session = changed;
  other_session["provenance"]["session_id"] = kSessionB;
  struct Kind {
    std::string name;
    json request;
    bool drop_receipt;  // the saved document loses its receipt first
    std::string overwrite_class;
  };
  const std::vector<Kind> kinds = {
      {"a self update", changed, false, "SELF_UPDATE"},
      {"an update from another session", other_session, false, "STALE_SESSION_UPDATE"},
      {"an overwrite without a receipt", changed, true, "MISSING_RECEIPT"},
  };
  const std::string wal = (state / "state.db-wal").string();
  auto without_saved_at = [](json r) {
    r.erase("saved_at");
    return r;
  };
  for (const auto& kind : kinds) {
    auto start_over = [&] {
      fs::remove_all(work / "docs");
      exec_sql("DELETE FROM artifact_registry");
      ASSERT_EQ(save(request()).exit_code, 0);
      if (kind.drop_receipt) fs::remove(receipt);
      write_file(work / "req.json", kind.request.dump());
    };
    auto traced = [&](const Words& strace_args) {
      Words args = {"-o", (root / "trace").string()};
      args.insert(args.end(), strace_args.begin(), strace_args.end());
      args.insert(args.end(), {tevo_testing::bin_path("dalm-save").string(), "--from", "req.json"});
      return run_traced(*strace, args);
    };
    std::string trace_calls;
    for (const auto& c : kNamingCalls) trace_calls += (trace_calls.empty() ? "" : ",") + c;

    start_over();
    auto uncut = traced({"-e", "trace=" + trace_calls});
    ASSERT_EQ(uncut.exit_code, 0) << kind.name << uncut.err;
    const json uncut_receipt = without_saved_at(json::parse(read_file(receipt)));
    EXPECT_EQ(uncut_receipt["overwrite_class"], kind.overwrite_class) << kind.name;
    EXPECT_EQ(uncut_receipt.contains("previous_session_id"), !kind.drop_receipt) << kind.name;

    std::vector<std::pair<std::string, Words>> kills = {
        {"the row", {"-P", wal, "-e", "trace=pwrite64,write", "-e", "inject=pwrite64,write:signal=KILL:when=1"}}};
    for (const auto& [call, times] : naming_calls(read_file(root / "trace")))
      for (int n = 1; n <= times; ++n)
        kills.push_back({call + " #" + std::to_string(n),
                         {"-e", "trace=" + call, "-e", "inject=" + call + ":signal=KILL:when=" + std::to_string(n)}});
    ASSERT_GE(kills.size(), 5u) << kind.name;  // spare, receipt, row, document, spare removed

    for (const auto& [at, strace_args] : kills) {
      const std::string name = kind.name + " killed at " + at;
      start_over();
      auto killed = traced(strace_args);
      EXPECT_EQ(killed.exit_code, 128 + 9) << name << killed.err;
      auto again = save(kind.request);
      EXPECT_EQ(again.exit_code, 0) << name << again.err;
      EXPECT_TRUE(again.out.starts_with("Saved note-1 to docs/note-1.md\n") ||
                  again.out == "save noop: docs/note-1.md already matches requested content\n")
          << name << again.out;
      EXPECT_EQ(without_saved_at(json::parse(read_file(receipt))), uncut_receipt) << name;
      EXPECT_FALSE(fs::exists(work / "docs/.note-1.md.receipt~")) << name;
      EXPECT_FALSE(fs::exists(work / "docs/.note-1.md.new~")) << name;
      expect_agreement(kind.request, name);
    }
  }
}

// What two runs that should end alike must agree on: how the run ended (the first line
// it printed), the document, its receipt (saved_at and closed_at aside) and the row of
// the receipt's id, and that nothing is left at the reserved names.
struct Ending {
  std::string said;
  std::string document;
  json receipt;  // null: none
  Words row;     // of the receipt's id
  bool left_over = false;

  bool operator==(const Ending&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Ending& e) {
  os << "[" << e.said << "] receipt " << e.receipt.dump() << " row";
  for (const auto& r : e.row) os << " " << r;
  return os << (e.left_over ? " (left over)" : "");
}

// A save killed at each of its writes by another agent over a document without a
// receipt, and by the same session, then (a) the cut-short request, (b) the previous
// one or (c) a close: a kill before the document's rename ends as if the killed run
// had never started, a kill after it as if it had finished. The rollback itself killed
// at each of its steps ends so too, once the same command runs again.
TEST_F(Interrupted, AKilledSaveIsRolledBackOrFinishedWhateverRunsNext) {
  const auto strace = usable_strace(env);
  if (!strace) GTEST_SKIP() << "strace is missing or cannot trace here";
  json same_session = renamed();
  same_session["title"] = request()["title"];
  same_session["fields"]["owner"] = "dev";  // as long as "ops"
  json other_agent = same_session;
  other_agent["provenance"] = {{"agent_id", "CC-2"}, {"session_id", kSessionB}};
  struct Kind {
    std::string name;
    json request;
    bool drop_receipt;
  };
  const std::vector<Kind> kinds = {{"another agent's overwrite of a document without a receipt", other_agent, true},
                                   {"an update by the same session", same_session, false}};
  const std::vector<std::pair<std::string, Words>> nexts = {
      {"the cut-short request", {"dalm-save", "--from", "req.json"}},
      {"the previous request", {"dalm-save", "--from", "previous.json"}},
      {"a close",
       {"dalm-close", "--artifact-path", "docs/note-1.md", "--terminal-kind", "blocked", "--summary", "waits",
        "--blocker-reason", "review"}}};
  const std::string wal = (state / "state.db-wal").string();
  const Words row_kill = {"-P", wal, "-e", "trace=pwrite64,write", "-e", "inject=pwrite64,write:signal=KILL:when=1"};
  std::string naming;
  for (const auto& c : kNamingCalls) naming += (naming.empty() ? "" : ",") + c;

  auto ended = [&](const tevo_testing::RunResult& r) {
    Ending e;
    const std::string& shown = r.out.empty() ? r.err : r.out;
    e.said = shown.substr(0, shown.find('\n'));
    e.document = fs::exists(doc) ? read_file(doc) : "";
    if (fs::exists(receipt)) {
      e.receipt = json::parse(read_file(receipt));
      e.receipt.erase("saved_at");
      e.receipt.erase("closed_at");
      e.row = rows(
          "SELECT id, type, status, title, file_path, schema_version, slots_total, slots_filled, agent_id, "
          "session_id FROM artifact_registry WHERE id = '" +
              e.receipt["artifact_id"].get<std::string>() + "'",
          10);
    }
    e.left_over = fs::exists(fs::symlink_status(work / "docs/.note-1.md.receipt~")) ||
                  fs::exists(fs::symlink_status(work / "docs/.note-1.md.new~"));
    return e;
  };
  auto traced = [&](const Words& program, const Words& strace_args) {
    Words args = {"-o", (root / "trace").string()};
    args.insert(args.end(), strace_args.begin(), strace_args.end());
    args.push_back(tevo_testing::bin_path(program.front()).string());
    args.insert(args.end(), program.begin() + 1, program.end());
    return run_traced(*strace, args);
  };
  auto kill_at = [](const std::string& call, int n) {
    return Words{"-e", "trace=" + call, "-e", "inject=" + call + ":signal=KILL:when=" + std::to_string(n)};
  };
  // The naming calls a trace holds, in order, with each one's number among its kind,
  // up to the first line that holds `until` (all when empty).
  auto calls_in = [](const std::string& trace, const std::string& until) {
    std::vector<std::pair<std::string, int>> out;
    std::map<std::string, int> seen;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
      const std::string name = line.substr(0, line.find('('));
      if (std::find(kNamingCalls.begin(), kNamingCalls.end(), name) == kNamingCalls.end()) continue;
      out.emplace_back(name, ++seen[name]);
      if (!until.empty() && line.find(until) != std::string::npos) break;
    }
    return out;
  };

  for (const auto& kind : kinds) {
    auto start_over = [&] {
      fs::remove_all(work / "docs");
      exec_sql("DELETE FROM artifact_registry");
      ASSERT_EQ(save(request(), {}, "previous.json").exit_code, 0);
      if (kind.drop_receipt) fs::remove(receipt);
      write_file(work / "req.json", kind.request.dump());
    };
    // how each next run ends after a run that never started, and after one that finished
    std::vector<Ending> never, finished;
    for (const auto& [_, next] : nexts) {
      start_over();
      never.push_back(ended(run_program(next.front(), Words(next.begin() + 1, next.end()))));
      start_over();
      ASSERT_EQ(save(kind.request).exit_code, 0) << kind.name;
      finished.push_back(ended(run_program(next.front(), Words(next.begin() + 1, next.end()))));
    }
    start_over();
    ASSERT_EQ(traced({"dalm-save", "--from", "req.json"}, {"-e", "trace=" + naming}).exit_code, 0) << kind.name;
    const std::string new_document = read_file(doc);
    std::vector<std::pair<std::string, Words>> kills = {{"the row", row_kill}};
    for (const auto& [call, n] : calls_in(read_file(root / "trace"), ""))
      kills.push_back({call + " #" + std::to_string(n), kill_at(call, n)});
    const auto document_rename = calls_in(read_file(root / "trace"), "\"note-1.md\")").back();

    for (std::size_t i = 0; i < nexts.size(); ++i) {
      const Words& next = nexts[i].second;
      for (const auto& [at, strace_args] : kills) {
        const std::string name = kind.name + ", killed at " + at + ", then " + nexts[i].first;
        start_over();
        EXPECT_EQ(traced({"dalm-save", "--from", "req.json"}, strace_args).exit_code, 128 + 9) << name;
        const bool document_written = read_file(doc) == new_document;
        const Ending e = ended(run_program(next.front(), Words(next.begin() + 1, next.end())));
        EXPECT_EQ(e, document_written ? finished[i] : never[i]) << name;
      }

      // killed at the document's rename, with everything else of the save written; the
      // next run killed at each step of its rollback, then run again
      auto cut_short = [&] {
        start_over();
        traced({"dalm-save", "--from", "req.json"}, kill_at(document_rename.first, document_rename.second));
        ASSERT_TRUE(fs::exists(work / "docs/.note-1.md.new~")) << kind.name;
        ASSERT_TRUE(fs::exists(work / "docs/.note-1.md.receipt~")) << kind.name;
      };
      cut_short();
      traced(next, {"-e", "trace=" + naming});
      std::vector<std::pair<std::string, Words>> rollback_kills;
      if (!kind.drop_receipt) rollback_kills.push_back({"its row", row_kill});
      for (const auto& [call, n] : calls_in(read_file(root / "trace"), ".note-1.md.new~\""))
        rollback_kills.push_back({call + " #" + std::to_string(n), kill_at(call, n)});
      for (const auto& [at, strace_args] : rollback_kills) {
        const std::string name = kind.name + ", then " + nexts[i].first + " killed in its rollback at " + at;
        cut_short();
        EXPECT_EQ(traced(next, strace_args).exit_code, 128 + 9) << name;
        EXPECT_EQ(ended(run_program(next.front(), Words(next.begin() + 1, next.end()))), never[i]) << name;
      }
    }
  }
}

// After a save cut short before its document, every writer of the document rolls it
// back first (a fill, a forced render, a close, a save): it meets the document beside
// the receipt and row as they were. The runs that write nothing (the gate, dry runs, a
// plan) roll nothing back and judge as if it were rolled back.
TEST_F(Interrupted, WritersRollBackAndReadersJudgeAsIfRolledBack) {
  const auto strace = usable_strace(env);
  if (!strace) GTEST_SKIP() << "strace is missing or cannot trace here";
  const fs::path spare = work / "docs/.note-1.md.receipt~", pending = work / "docs/.note-1.md.new~";
  json update = request();
  update["fields"]["owner"] = "dev";
  update["constraints"] = {{"allow_overwrite", true}};
  json foreign = update;
  foreign["provenance"] = {{"agent_id", "CC-2"}, {"session_id", kSessionB}};
  // the first save of request(), then `req` killed at its document's rename
  auto cut_short = [&](const json& req, bool without_receipt) {
    fs::remove_all(work / "docs");
    exec_sql("DELETE FROM artifact_registry");
    ASSERT_EQ(save(request(), {}, "previous.json").exit_code, 0);
    if (without_receipt) fs::remove(receipt);
    write_file(work / "req.json", req.dump());
    auto killed =
        run_traced(*strace, {"-o", "/dev/null", "-e", "trace=renameat", "-e", "inject=renameat:signal=KILL:when=3",
                             tevo_testing::bin_path("dalm-save").string(), "--from", "req.json"});
    ASSERT_EQ(killed.exit_code, 128 + 9) << killed.err;
    ASSERT_TRUE(fs::exists(spare) && fs::exists(pending));
  };
  const Words close_args = {"--artifact-path", "docs/note-1.md", "--terminal-kind",  "blocked",
                            "--summary",       "waits",          "--blocker-reason", "review"};

  // the readers, over another agent's cut-short overwrite of a document without a receipt
  const std::vector<std::pair<std::string, Words>> readers = {
      {"tevo-gate", {"save", "--from", "previous.json", "--json"}},
      {"tevo-gate", tevo_testing::concat({"close", "--json"}, close_args)},
      {"dalm-save", {"--from", "previous.json", "--dry-run", "--json"}},
      {"dalm-close", tevo_testing::concat(close_args, {"--dry-run", "--json"})},
      {"dalm-close", tevo_testing::concat(close_args, {"--explain", "--json"})},
  };
  auto judged = [&](const std::string& program, const Words& args) {
    auto r = run_program(program, args);
    json o = json::parse(r.out, nullptr, false);
    if (o.is_object()) o.erase("run_id");
    return o.dump() + " / " + r.err;
  };
  std::vector<std::string> rolled_back;
  for (const auto& [program, args] : readers) {
    cut_short(foreign, true);
    ASSERT_EQ(save(request(), {"--dry-run"}, "previous.json").exit_code, 0);  // a writer would roll back first:
    fs::remove(spare);                                                        // the state it would leave
    fs::remove(pending);
    fs::remove(receipt);
    rolled_back.push_back(judged(program, args));
  }
  for (std::size_t i = 0; i < readers.size(); ++i) {
    const auto& [program, args] = readers[i];
    cut_short(foreign, true);
    const auto before = snapshot(work);
    EXPECT_EQ(judged(program, args), rolled_back[i]) << program << " " << args.front();
    EXPECT_EQ(snapshot(work), before) << program << " " << args.front();
  }

  // the writers, over an update by the same session
  struct Writer {
    std::string program;
    Words args;
    std::string said;
  };
  const std::vector<Writer> writers = {
      {"dalm-fill", {"docs/note-1.md", "--slot", "next", "soon"}, "Filled 1 slot(s) in docs/note-1.md: next"},
      {"dalm-init",
       {"render", "note", "--output", "docs/note-1.md", "--var", "title", "Note note-1", "--force"},
       "Rendered note to docs/note-1.md (0 slot fills)"},
      {"dalm-close", close_args, "Closed note-1 as blocked"},
      {"dalm-save", {"--from", "previous.json"}, "save noop: docs/note-1.md already matches requested content"},
  };
  for (const auto& w : writers) {
    cut_short(update, false);
    const std::string document = read_file(doc), first_receipt = read_file(spare);
    auto r = run_program(w.program, w.args);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), w.said) << w.program << r.err;
    EXPECT_FALSE(fs::exists(spare)) << w.program;
    EXPECT_FALSE(fs::exists(pending)) << w.program;
    EXPECT_EQ(json::parse(read_file(receipt))["saved_at"], json::parse(first_receipt)["saved_at"]) << w.program;
    if (w.program != "dalm-close") {
      EXPECT_EQ(read_file(receipt), first_receipt) << w.program;
      EXPECT_EQ(rows("SELECT status, agent_id FROM artifact_registry", 2), Words{"in_progress\tCC-1"}) << w.program;
    }
    if (w.program == "dalm-save") {
      EXPECT_EQ(read_file(doc), document);
    }
  }
}

// A save that cannot lock its document's folder (a file system without locks) rolls
// nothing back. Over another session's overwrite of a closed document, cut short before
// its document, it judges with the spare in the receipt's place and with the row the
// rollback would write again from it: the closed document's own request is a noop that
// writes nothing, as it is once a writer has rolled the overwrite back.
TEST_F(Interrupted, AnUnlockedSaveJudgesWithTheRowTheRollbackWouldWrite) {
  const auto strace = usable_strace(env);
  if (!strace) GTEST_SKIP() << "strace is missing or cannot trace here";
  const std::string dalm_save = tevo_testing::bin_path("dalm-save").string();
  ASSERT_EQ(save(request(), {}, "previous.json").exit_code, 0);
  ASSERT_EQ(close(blocked()).exit_code, 0);
  json other_session = renamed();
  other_session["provenance"]["session_id"] = kSessionB;
  write_file(work / "req.json", other_session.dump());
  auto killed = run_traced(*strace, {"-o", "/dev/null", "-e", "trace=renameat", "-e",
                                     "inject=renameat:signal=KILL:when=3", dalm_save, "--from", "req.json"});
  ASSERT_EQ(killed.exit_code, 128 + 9) << killed.err;
  ASSERT_TRUE(fs::exists(work / "docs/.note-1.md.receipt~") && fs::exists(work / "docs/.note-1.md.new~"));
  const std::string row_sql = "SELECT status, title, session_id, updated_at FROM artifact_registry";
  const auto row_before = rows(row_sql, 4);
  ASSERT_EQ(row_before.front().substr(0, 12), "in_progress\t");
  const auto before = snapshot(work);

  const std::string noop = "save noop: docs/note-1.md already matches requested content\n";
  auto unlocked = run_traced(*strace, {"-o", "/dev/null", "-e", "trace=flock", "-e", "inject=flock:error=ENOLCK",
                                       dalm_save, "--from", "previous.json"});
  EXPECT_EQ(unlocked.exit_code, 0) << unlocked.err;
  EXPECT_EQ(unlocked.out, noop);
  EXPECT_EQ(snapshot(work), before);
  EXPECT_EQ(rows(row_sql, 4), row_before);

  auto locked = save(request(), {}, "previous.json");  // rolls the overwrite back first
  EXPECT_EQ(locked.out, noop);
  EXPECT_EQ(rows("SELECT status, title, session_id FROM artifact_registry", 3),
            Words{std::string("complete\tNote note-1\t") + kSessionA});
}

// A save killed after its document was in place, before its spare went, had done its
// work: the spare it left is stale. The next save is judged against the receipt that
// save wrote, so another agent's overwrite is denied as it would be without the
// spare, and a later save that fails puts back that receipt, not the stale spare.
TEST_F(Interrupted, ASpareLeftAfterItsDocumentCountsForNothing) {
  const auto strace = usable_strace(env);
  if (!strace) GTEST_SKIP() << "strace is missing or cannot trace here";
  const fs::path spare = work / "docs/.note-1.md.receipt~";
  json other_session = renamed();
  other_session["provenance"]["session_id"] = kSessionB;
  json foreign = renamed();
  foreign["provenance"]["agent_id"] = "OTHER-9";
  auto traced = [&](const json& req, const Words& strace_args) {
    write_file(work / "req.json", req.dump());
    Words args = {"-o", (root / "trace").string()};
    args.insert(args.end(), strace_args.begin(), strace_args.end());
    args.insert(args.end(), {tevo_testing::bin_path("dalm-save").string(), "--from", "req.json"});
    return run_traced(*strace, args);
  };
  auto fresh = [&] {
    fs::remove_all(work / "docs");
    exec_sql("DELETE FROM artifact_registry");
  };
  auto saved_first = [&] {
    fresh();
    ASSERT_EQ(save(request()).exit_code, 0);
  };
  // After `setup`, `req` killed at its last removal, the spare's; how often the uncut
  // run renamed and removed.
  auto killed_before_its_spare_went = [&](const std::function<void()>& setup, const json& req) {
    setup();
    EXPECT_EQ(traced(req, {"-e", "trace=renameat,unlinkat"}).exit_code, 0);
    std::map<std::string, int> calls = naming_calls(read_file(root / "trace"));
    setup();
    auto killed = traced(
        req, {"-e", "trace=unlinkat", "-e", "inject=unlinkat:signal=KILL:when=" + std::to_string(calls["unlinkat"])});
    EXPECT_EQ(killed.exit_code, 128 + 9) << killed.err;
    EXPECT_TRUE(fs::exists(spare));
    EXPECT_EQ(json::parse(read_file(receipt))["title"], req["title"]);
    return calls;
  };

  // a first save: its spare was empty, which would let any agent overwrite
  killed_before_its_spare_went(fresh, request());
  const std::string first_receipt = read_file(receipt);
  auto denied = save(foreign);
  EXPECT_EQ(denied.exit_code, 1) << denied.err;
  EXPECT_EQ(denied.out, "save denied by gate\n");
  EXPECT_EQ(read_file(receipt), first_receipt);
  expect_agreement(request(), "after a first save");
  EXPECT_FALSE(fs::exists(spare));

  // an update from another session, then one more whose document cannot be put in place
  const auto calls = killed_before_its_spare_went(saved_first, other_session);
  const std::string updated_receipt = read_file(receipt);
  json later = other_session;
  later["fields"]["owner"] = "qa";
  auto failed = traced(later, {"-e", "trace=renameat", "-e",
                               "inject=renameat:error=ENOSPC:when=" + std::to_string(calls.at("renameat"))});
  EXPECT_EQ(failed.exit_code, 1) << failed.err;
  EXPECT_EQ(read_file(receipt), updated_receipt);
  EXPECT_FALSE(fs::exists(work / "docs/.note-1.md.new~"));
  expect_agreement(other_session, "after an update from another session");
}

}  // namespace
}  // namespace dalm_save

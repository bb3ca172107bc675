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

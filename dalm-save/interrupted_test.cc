// Runs cut short: whatever state a save or close was stopped in, the same command run
// again completes it, so that document, receipt and registry row agree.
#include "save_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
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

// The strace program when it can trace here, else none.
std::optional<fs::path> usable_strace(const tevo_testing::Env& env) {
  std::istringstream dirs(env.count("PATH") ? env.at("PATH") : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const fs::path p = fs::path(dir) / "strace";
    if (::access(p.c_str(), X_OK) != 0) continue;
    if (tevo_testing::run(p, {"-f", "-o", "/dev/null", "true"}, env).exit_code == 0) return p;
    return std::nullopt;
  }
  return std::nullopt;
}

// dalm-save killed before each of its writes in turn (receipt, row, document), in an
// overwrite that keeps the title and the length: the next run completes the save.
TEST_F(Interrupted, ASaveKilledAtEachWriteIsCompletedByTheNextRun) {
  const auto strace = usable_strace(env);
  if (!strace) GTEST_SKIP() << "strace is missing or cannot trace here";
  json changed = request();
  changed["fields"]["owner"] = "dev";  // as long as "ops"
  changed["constraints"] = {{"allow_overwrite", true}};
  const std::string wal = (state / "state.db-wal").string();
  struct Kill {
    std::string before;
    Words strace_args;
    bool receipt_written;  // the kill lands after the new receipt
  };
  const std::vector<Kill> kills = {
      {"the receipt", {"-e", "trace=rename", "-e", "inject=rename:signal=KILL:when=1"}, false},
      {"the row", {"-P", wal, "-e", "trace=pwrite64,write", "-e", "inject=pwrite64,write:signal=KILL:when=1"}, true},
      {"the document", {"-e", "trace=rename", "-e", "inject=rename:signal=KILL:when=2"}, true},
  };
  for (const auto& k : kills) {
    fs::remove_all(work / "docs");
    exec_sql("DELETE FROM artifact_registry");
    ASSERT_EQ(save(request()).exit_code, 0);
    const std::string doc_before = read_file(doc);
    const std::string receipt_before = read_file(receipt);
    write_file(work / "req.json", changed.dump());
    Words args = {"-f", "-o", "/dev/null"};
    args.insert(args.end(), k.strace_args.begin(), k.strace_args.end());
    args.insert(args.end(), {tevo_testing::bin_path("dalm-save").string(), "--from", "req.json"});
    auto killed = tevo_testing::run(*strace, args, env, "", work);
    EXPECT_EQ(killed.exit_code, 128 + 9) << k.before << killed.err;
    EXPECT_EQ(read_file(doc), doc_before) << k.before;  // the document is always the old one
    EXPECT_EQ(read_file(receipt) != receipt_before, k.receipt_written) << k.before;

    auto again = save(changed);
    EXPECT_EQ(again.exit_code, 0) << k.before << again.err;
    EXPECT_EQ(again.out.rfind("Saved note-1 to docs/note-1.md\n", 0), 0u) << k.before << again.out;
    expect_agreement(changed, "killed before " + k.before);
  }
}

}  // namespace
}  // namespace dalm_save

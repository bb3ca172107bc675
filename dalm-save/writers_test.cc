// Every writer of one document waits for the others (fills, saves, closes and forced
// renders take the one lock of its folder): two of them started together, a few rounds
// each. Each run that reports success has its write on disk, unless a write that
// reported success after it replaced it.
#include "save_fixture.h"

#include <gtest/gtest.h>

#include <thread>
#include <utility>

namespace dalm_save {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tevo_testing::read_file;
using tevo_testing::RunResult;
using Words = std::vector<std::string>;

constexpr int kRounds = 5;

class Writers : public SaveE2E {
 protected:
  // Runs both programs with their words at once, and waits for both.
  std::pair<RunResult, RunResult> together(const std::string& a, const Words& a_args, const std::string& b,
                                           const Words& b_args) {
    std::pair<RunResult, RunResult> out;
    std::thread first([&] { out.first = run_program(a, a_args); });
    out.second = run_program(b, b_args);
    first.join();
    return out;
  }

  // The same document saved again by its owner with another title (its "next" slot stays empty).
  static json retitled() {
    json r = request();
    r["title"] = "Note B";
    r["constraints"] = {{"allow_overwrite", true}};
    return r;
  }

  const fs::path doc = work / "docs/note-1.md";
  const fs::path receipt = work / "docs/note-1.md.receipt.json";
  const Words fill_next = {"docs/note-1.md", "--slot", "next", "filled by a second agent"};
};

TEST_F(Writers, AFillAndASaveOfOneDocument) {
  tevo_testing::write_file(work / "b.json", retitled().dump());
  for (int round = 0; round < kRounds; ++round) {
    fs::remove_all(work / "docs");
    ASSERT_EQ(save(request()).exit_code, 0);
    auto [saved, filled] = together("dalm-save", {"--from", "b.json"}, "dalm-fill", fill_next);
    ASSERT_EQ(saved.exit_code, 0) << saved.err;
    ASSERT_TRUE(saved.out.starts_with("Saved note-1 to docs/note-1.md\n")) << saved.out;
    ASSERT_EQ(filled.exit_code, 0) << filled.out;
    ASSERT_TRUE(filled.out.starts_with("Filled 1 slot(s) in docs/note-1.md: next\n")) << filled.out;
    const std::string text = read_file(doc);
    EXPECT_NE(text.find("\n# Note B\n"), std::string::npos) << round << text;  // the save stands
    const json r = json::parse(read_file(receipt));
    // the fill stands, or the save came after it and wrote exactly what it rendered
    if (text.find("filled by a second agent") == std::string::npos) {
      EXPECT_EQ(r["bytes_written"], text.size()) << round;
    }
    EXPECT_EQ(r["title"], "Note B") << round;
    EXPECT_EQ(rows("SELECT title FROM artifact_registry", 1), Words{"Note B"}) << round;
  }
}

TEST_F(Writers, AFillAndAForcedRenderOfOneDocument) {
  auto render = [&](const std::string& output, const std::string& title, bool force) {
    Words w = {"render", "note", "--output", output, "--var", "title", title};
    if (force) w.push_back("--force");
    return w;
  };
  ASSERT_EQ(run_program("dalm-init", render("expected/note-1.md", "New title", false)).exit_code, 0);
  const std::string rendered = read_file(work / "expected/note-1.md");
  for (int round = 0; round < kRounds; ++round) {
    fs::remove_all(work / "docs");
    ASSERT_EQ(run_program("dalm-init", render("docs/note-1.md", "Old title", false)).exit_code, 0);
    auto [forced, filled] = together("dalm-init", render("docs/note-1.md", "New title", true), "dalm-fill", fill_next);
    ASSERT_EQ(forced.exit_code, 0) << forced.out << forced.err;
    ASSERT_TRUE(forced.out.starts_with("Rendered note to docs/note-1.md")) << forced.out;
    ASSERT_EQ(filled.exit_code, 0) << filled.out;
    ASSERT_TRUE(filled.out.starts_with("Filled 1 slot(s) in docs/note-1.md: next\n")) << filled.out;
    const std::string text = read_file(doc);
    EXPECT_NE(text.find("# New title\n"), std::string::npos) << round << text;  // the render stands
    // the fill stands, or the render came after it
    if (text.find("filled by a second agent") == std::string::npos) {
      EXPECT_EQ(text, rendered) << round;
    }
  }
}

TEST_F(Writers, ACloseAndASaveOfOneDocument) {
  tevo_testing::write_file(work / "b.json", retitled().dump());
  const Words close = {"--artifact-id", "note-1", "--terminal-kind",  "blocked",
                       "--summary",     "waits",  "--blocker-reason", "review"};
  for (int round = 0; round < kRounds; ++round) {
    fs::remove_all(work / "docs");
    exec_sql("DELETE FROM artifact_registry");
    ASSERT_EQ(save(request()).exit_code, 0);
    auto [saved, closed] = together("dalm-save", {"--from", "b.json"}, "dalm-close", close);
    ASSERT_EQ(saved.exit_code, 0) << saved.err;
    ASSERT_EQ(closed.exit_code, 0) << closed.out << closed.err;
    ASSERT_TRUE(closed.out.starts_with("Closed note-1 as blocked\n")) << closed.out;
    EXPECT_NE(read_file(doc).find("\n# Note B\n"), std::string::npos) << round;  // the save stands
    const json r = json::parse(read_file(receipt));
    EXPECT_EQ(r["title"], "Note B") << round;
    // the close stands in receipt and row alike, or the save came after it and replaced both
    const std::string status = r.contains("closed_at") ? "complete" : "in_progress";
    EXPECT_EQ(rows("SELECT title, status FROM artifact_registry", 2), Words{"Note B\t" + status}) << round;
  }
}

}  // namespace
}  // namespace dalm_save

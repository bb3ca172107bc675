/*
 * Checks parse_cli directly. One test feeds it two full command lines and reads each option back
 * from the Cli fields. The other runs a table of word lists through expect_exit_codes, each with
 * the code it should end in.
 */
#include "cli.h"

#include "testing/cli_exit.h"
#include "testing/testing.h"

#include <gtest/gtest.h>

namespace dalm_close {
namespace {

using Words = std::vector<std::string>;
using tevo_core::Path;

// Between them, the two command lines use every close option, each common flag and --config, once
// by id and once by path.
TEST(CloseCli, OptionsReachTheirFields) {
  auto a = parse_cli({"--artifact-id", "WO-1", "--terminal-kind", "done", "--summary", "", "--proof-path", "p1",
                      "--proof-path", "p2", "--target", "T", "--json", "--config", "c.toml"});
  // ASSERT stops the test here, so the -> below never reads an expected that holds an exit code
  // instead of a Cli.
  ASSERT_TRUE(a);
  EXPECT_EQ(a->close.artifact_id, "WO-1");
  EXPECT_FALSE(a->close.artifact_path);
  EXPECT_EQ(a->close.terminal_kind, "done");
  EXPECT_EQ(a->close.summary, "");
  EXPECT_EQ(a->close.proof_path, (std::vector<Path>{"p1", "p2"}));  // in the order given
  EXPECT_EQ(a->close.target, "T");
  EXPECT_FALSE(a->close.blocker_reason);
  EXPECT_FALSE(a->close.decision_needed);
  EXPECT_TRUE(a->common.json && !a->common.dry_run && !a->common.explain);
  EXPECT_EQ(a->config, Path("c.toml"));

  // the terminal kind is the run's to check; a path keeps its bytes; an empty text is given
  auto b = parse_cli({"--artifact-path", "docs/\xff.md", "--terminal-kind", "NONE", "--summary=", "--blocker-reason",
                      "", "--decision-needed", "d", "--dry-run", "--explain"});
  ASSERT_TRUE(b);
  EXPECT_FALSE(b->close.artifact_id);
  EXPECT_EQ(b->close.artifact_path, Path("docs/\xff.md"));
  EXPECT_EQ(b->close.terminal_kind, "NONE");
  EXPECT_EQ(b->close.summary, "");
  EXPECT_EQ(b->close.blocker_reason, "");
  EXPECT_EQ(b->close.decision_needed, "d");
  EXPECT_TRUE(b->close.proof_path.empty());
  EXPECT_TRUE(b->common.dry_run && b->common.explain && !b->common.json);
  // Leaving out --config leaves config empty rather than holding a default path.
  EXPECT_FALSE(b->config);
}

TEST(CloseCli, ExitCodesOfHelpVersionAndUsageErrors) {
  // by_id is the smallest command line that parses; most cases below add to it or cut from it to
  // break a single rule.
  const Words by_id = {"--artifact-id", "a", "--terminal-kind", "done", "--summary", "s"};
  // The cases marked -1 are the word lists that parse into a Cli; 2 marks a usage error and 0
  // marks help or version.
  const std::vector<tevo_testing::ExitCase> cases = {
      {by_id, -1},
      {tevo_testing::concat(by_id, {"--proof-path", "a", "--proof-path", "b"}), -1},  // the one repeatable option
      {{}, 2},
      {{"--artifact-id", "a", "--summary", "s"}, 2},               // --terminal-kind is required
      {{"--artifact-id", "a", "--terminal-kind", "done"}, 2},      // --summary too
      {{"--terminal-kind", "done", "--summary", "s"}, 2},          // neither id nor path
      {tevo_testing::concat(by_id, {"--artifact-path", "b"}), 2},  // both
      {tevo_testing::concat(by_id, {"--summary", "t"}), 2},
      {tevo_testing::concat(by_id, {"--target", "x", "--target", "y"}), 2},
      {tevo_testing::concat(by_id, {"--config", "a", "--config", "b"}), 2},
      {tevo_testing::concat(by_id, {"--target", "\xff"}), 2},  // text options are UTF-8
      {tevo_testing::concat(by_id, {"extra"}), 2},
      {{"--help"}, 0},
      {{"--version"}, 0},
  };
  tevo_testing::expect_exit_codes(parse_cli, cases);
}

}  // namespace
}  // namespace dalm_close

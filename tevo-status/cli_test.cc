/*
 * Checks tevo-status's parser: where global options may stand and which one wins, the argument
 * each subcommand carries, and the exit codes of help, version and usage errors.
 */
#include "cli.h"

#include "testing/cli_exit.h"

#include <gtest/gtest.h>

namespace tevo_status {
namespace {

using Words = std::vector<std::string>;

// Reduces one parse to its exit code, so that each case can be written as words and a number.
int exit_code(const Words& words) { return tevo_testing::parse_exit_code(parse_cli, words); }

TEST(StatusCli, GlobalOptionsOnEitherSideOfTheSubcommand) {
  // --config appears on both sides and the later one is kept, while --json and --dry-run from
  // either side add up.
  auto a = parse_cli({"--json", "--config", "a.toml", "artifact", "WO-001", "--config", "b.toml", "--dry-run"});
  ASSERT_TRUE(a);
  EXPECT_EQ(std::get<Artifact>(a->command).code, "WO-001");
  EXPECT_TRUE(a->common.json && a->common.dry_run && !a->common.explain);
  EXPECT_EQ(a->config, Path("b.toml"));  // the one after the subcommand wins

  auto s = parse_cli({"session", "abc", "--json", "--config", "c.toml"});
  ASSERT_TRUE(s);
  EXPECT_EQ(std::get<Session>(s->command).session, "abc");
  EXPECT_TRUE(s->common.json);
  EXPECT_EQ(s->config, Path("c.toml"));

  auto q = parse_cli({"quality"});
  ASSERT_TRUE(q);
  EXPECT_TRUE(std::holds_alternative<Quality>(q->command));
  // With no --config, config stays unset.
  EXPECT_FALSE(q->config);
}

// A flag repeated on one level, a value given to a flag, an extra word and non-UTF-8 text all fail
// with 2; help in any of its forms exits 0.
TEST(StatusCli, ExitCodesOfHelpVersionAndUsageErrors) {
  struct Case {
    Words words;
    int code;
  } cases[] = {
      {{}, 2},
      {{"--json"}, 2},    // options but no subcommand
      {{"artifact"}, 2},  // CODE is required
      {{"summary", "extra"}, 2},
      {{"summary", "health"}, 2},  // one subcommand per call
      {{"bogus"}, 2},
      {{"summary", "--json", "--json"}, 2},  // a flag twice on one level
      {{"summary", "--config", "a", "--config", "b"}, 2},
      {{"--json=true", "summary"}, 2},
      {{"session", "\xff"}, 2},  // text arguments are UTF-8
      {{"--help"}, 0},
      {{"--version"}, 0},
      {{"help", "artifact"}, 0},
      {{"artifact", "--help"}, 0},
  };
  // On failure each case prints its words joined with spaces, so the failing row can be found.
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& w : c.words) shown += w + " ";
    EXPECT_EQ(exit_code(c.words), c.code) << shown;
  }
}

}  // namespace
}  // namespace tevo_status

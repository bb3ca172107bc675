/*
 * Checks tevo-lint's parser in two ways: the Cli it builds from well-formed words, where global
 * options are accepted before and after the subcommand, and the exit code it returns instead of a
 * Cli for help, version and usage errors.
 */
#include "cli.h"

#include "testing/cli_exit.h"

#include <gtest/gtest.h>

namespace tevo_lint {
namespace {

using Words = std::vector<std::string>;

// Reduces one parse to its exit code, so that each case can be written as words and a number.
int exit_code(const Words& words) { return tevo_testing::parse_exit_code(parse_cli, words); }

TEST(LintCli, GlobalOptionsOnEitherSideOfTheSubcommand) {
  // Here --json and --config stand before the subcommand, and --list-empty and --explain come
  // after the file; all of them end up in one Cli.
  auto a = parse_cli({"--json", "artifact", "doc.md", "--list-empty", "--config", "c.toml", "--explain"});
  ASSERT_TRUE(a);
  const auto& art = std::get<Artifact>(a->command);
  EXPECT_EQ(art.file, "doc.md");
  EXPECT_TRUE(art.list_empty);
  EXPECT_TRUE(a->common.json && a->common.explain && !a->common.dry_run);
  EXPECT_EQ(a->config, Path("c.toml"));

  auto d = parse_cli({"--config", "a.toml", "db", "--dry-run"});
  ASSERT_TRUE(d);
  EXPECT_TRUE(std::holds_alternative<Db>(d->command));
  EXPECT_TRUE(d->common.dry_run);
  EXPECT_EQ(d->config, Path("a.toml"));
}

TEST(LintCli, ExitCodesOfHelpVersionAndUsageErrors) {
  struct Case {
    Words words;
    int code;
  } cases[] = {
      {{}, 2},
      {{"--json"}, 2},
      {{"artifact"}, 2},
      {{"db", "x"}, 2},
      {{"artifact", "a", "--list-empty", "--list-empty"}, 2},
      {{"db", "--list-empty"}, 2},
      {{"--explain=1", "db"}, 2},
      {{"--help"}, 0},
      {{"--version"}, 0},
      {{"help", "db"}, 0},
      {{"db", "--help"}, 0},
  };
  // On failure each case prints its words joined with spaces, e.g. {"db", "x"} shows as "db x ",
  // so the failing row can be found.
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& w : c.words) shown += w + " ";
    EXPECT_EQ(exit_code(c.words), c.code) << shown;
  }
}

}  // namespace
}  // namespace tevo_lint

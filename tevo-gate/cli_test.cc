/*
 * Checks parse_cli in two ways. The first test covers the values each subcommand yields, with
 * flags on either level. The second covers the exit codes of help, version and usage errors, where
 * -1 stands for the command lines that parse.
 */
#include "cli.h"

#include "testing/cli_exit.h"
#include "testing/testing.h"

#include <gtest/gtest.h>

namespace tevo_gate {
namespace {

using Words = std::vector<std::string>;
using tevo_core::Path;

TEST(GateCli, SubcommandsAndTheFlagsOnEitherLevel) {
  // --json comes before the subcommand and --dry-run after it, and both count in common; --config
  // comes only before the subcommand.
  auto s = parse_cli({"--config", "c.toml", "--json", "save", "--from", "r\xff.json", "--dry-run"});
  ASSERT_TRUE(s);
  ASSERT_TRUE(std::holds_alternative<Save>(s->command));
  // The non-UTF-8 byte survives into the Path.
  EXPECT_EQ(std::get<Save>(s->command).from, Path("r\xff.json"));  // a path keeps its bytes
  EXPECT_EQ(s->config, Path("c.toml"));
  EXPECT_TRUE(s->common.json && s->common.dry_run && !s->common.explain);

  auto c = parse_cli({"close", "--artifact-path", "d.md", "--terminal-kind", "done", "--summary", "s", "--proof-path",
                      "a", "--proof-path", "b", "--explain"});
  ASSERT_TRUE(c);
  ASSERT_TRUE(std::holds_alternative<Close>(c->command));
  const tevo_core::CloseArgs& args = std::get<Close>(c->command).args;
  // Only --artifact-path was given, so artifact_id stays empty.
  EXPECT_FALSE(args.artifact_id);
  EXPECT_EQ(args.artifact_path, Path("d.md"));
  EXPECT_EQ(args.terminal_kind, "done");
  EXPECT_EQ(args.summary, "s");
  // A repeated --proof-path collects its values in order.
  EXPECT_EQ(args.proof_path, (std::vector<Path>{"a", "b"}));
  EXPECT_TRUE(c->common.explain && !c->common.json);
  // No --config was given, so config stays empty.
  EXPECT_FALSE(c->config);
}

TEST(GateCli, ExitCodesOfHelpVersionAndUsageErrors) {
  const Words close = {"close", "--artifact-id", "a", "--terminal-kind", "done", "--summary", "s"};
  const std::vector<tevo_testing::ExitCase> cases = {
      {close, -1},
      {{"--json", "save", "--from", "r", "--json"}, -1},  // once per level
      {{}, 2},                                            // the help, on standard error
      {{"--json"}, 2},                                    // no subcommand
      {{"save"}, 2},                                      // --from is required
      {{"save", "--from", "r", "--config", "c"}, 2},      // --config stands before the subcommand
      {{"--config", "a", "--config", "b", "save", "--from", "r"}, 2},
      {{"save", "--from", "r", "--from", "q"}, 2},
      {tevo_testing::concat(close, {"--artifact-path", "b"}), 2},
      {tevo_testing::concat(close, {"--json", "--json"}), 2},
      {tevo_testing::concat(close, {"--summary", "t"}), 2},
      {{"other"}, 2},
      {{"help", "nope"}, 2},
      {{"--help"}, 0},
      {{"--version"}, 0},
      {{"help"}, 0},
      {{"help", "save"}, 0},
      {{"close", "--help"}, 0},
  };
  tevo_testing::expect_exit_codes(parse_cli, cases);
}

}  // namespace
}  // namespace tevo_gate

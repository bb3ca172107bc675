/*
 * Tests kivo-journal's argument parsing: options, defaults and flags that parse, and the exit
 * codes of help, version and usage errors.
 */
#include "cli.h"

#include "testing/cli_exit.h"

#include <gtest/gtest.h>

namespace kivo_journal {
namespace {

using Words = std::vector<std::string>;

// The parse of `words`, or the exit code it ends with (output swallowed).
std::expected<Cli, int> parse(const Words& words) { return tevo_testing::quiet_parse(parse_cli, words); }

TEST(JournalCli, OptionsDefaultsAndFlags) {
  auto cli = parse({"--ticker", "005930"});
  ASSERT_TRUE(cli);
  EXPECT_EQ(cli->ticker, "005930");
  EXPECT_EQ(cli->variant, "decision");
  EXPECT_FALSE(cli->name || cli->data_file || cli->config);
  EXPECT_FALSE(cli->common.dry_run || cli->common.json || cli->common.explain);

  // Both the --opt value and --opt=value forms are accepted. An empty --name is kept as present
  // but empty.
  cli = parse({"--json", "--name", "", "--type=patterns", "--data-file", "d.json", "--ticker", "1", "--config=c.toml",
               "--dry-run", "--explain"});
  ASSERT_TRUE(cli);
  EXPECT_EQ(cli->name, "");
  EXPECT_EQ(cli->variant, "patterns");
  EXPECT_EQ(cli->data_file, tevo_core::Path("d.json"));
  EXPECT_EQ(cli->config, tevo_core::Path("c.toml"));
  EXPECT_TRUE(cli->common.dry_run && cli->common.json && cli->common.explain);
}

TEST(JournalCli, UsageErrorsEndWithTwoHelpAndVersionWithZero) {
  struct Case {
    Words words;
    int code;
  };
  // Help and version exit 0. Usage errors exit 2: no --ticker, a repeated option or flag, a value
  // given to a flag, an unknown option, a ticker that is not UTF-8, or a stray positional word.
  const Case cases[] = {
      {{"--help"}, 0},
      {{"--version"}, 0},
      {{"-V"}, 0},
      {{}, 2},
      {{"--name", "x"}, 2},
      {{"--ticker", "1", "--ticker", "2"}, 2},
      {{"--ticker", "1", "--json", "--json"}, 2},
      {{"--ticker", "1", "--json=true"}, 2},
      {{"--ticker", "1", "--mode", "deep"}, 2},
      {{"--ticker", "\xff"}, 2},
      {{"--ticker", "1", "extra"}, 2},
  };
  for (const auto& c : cases) {
    auto cli = parse(c.words);
    ASSERT_FALSE(cli) << testing::PrintToString(c.words);
    EXPECT_EQ(cli.error(), c.code) << testing::PrintToString(c.words);
  }
  // a data file path keeps its bytes
  auto raw = parse({"--ticker", "1", "--data-file", "d\xff.json"});
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->data_file->native(), "d\xff.json");
}

}  // namespace
}  // namespace kivo_journal

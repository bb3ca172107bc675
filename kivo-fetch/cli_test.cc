/*
 * Checks parse_cli on its observable outcomes. These are global options on either side of the
 * subcommand, a later global value overriding an earlier one, price options kept exactly as typed,
 * and the exit codes for help, version and the usage errors.
 */
#include "cli.h"

#include <gtest/gtest.h>

namespace kivo_fetch {
namespace {

TEST(FetchCli, GlobalsBeforeOrAfterTheSubcommand) {
  // Both orders must give the same Cli, which shows the globals are attached to the app and to the
  // subcommand alike.
  for (const auto& words : std::vector<std::vector<std::string>>{
           {"--json", "--format", "flags", "--no-cache", "price", "--ticker", "005930"},
           {"price", "--ticker", "005930", "--json", "--format", "flags", "--no-cache"}}) {
    auto cli = parse_cli(words);
    ASSERT_TRUE(cli);
    EXPECT_TRUE(cli->common.json);
    EXPECT_TRUE(cli->no_cache);
    EXPECT_EQ(cli->format, "flags");
    const auto& p = std::get<Price>(cli->command);
    EXPECT_EQ(p.ticker, "005930");
    EXPECT_FALSE(p.tickers);
  }
  // --config is given at both levels, and the value after the subcommand, b.toml, is the one kept.
  auto later = parse_cli(
      {"--config", "a.toml", "ohlcv", "--ticker", "x", "--from", "1", "--to", "2", "--config", "b.toml", "--dry-run"});
  ASSERT_TRUE(later);
  EXPECT_EQ(later->config, tevo_core::Path("b.toml"));
  EXPECT_TRUE(later->common.dry_run);
  const auto& o = std::get<Ohlcv>(later->command);
  EXPECT_EQ(o.ticker, "x");
  EXPECT_EQ(o.from, "1");
  EXPECT_EQ(o.to, "2");
}

TEST(FetchCli, PriceOptionsAsTyped) {
  auto neither = parse_cli({"price"});
  ASSERT_TRUE(neither);
  EXPECT_FALSE(std::get<Price>(neither->command).ticker);
  // An option given with an empty value is kept as "", not dropped as absent.
  auto empty = parse_cli({"price", "--ticker="});
  ASSERT_TRUE(empty);
  EXPECT_EQ(std::get<Price>(empty->command).ticker, "");
}

TEST(FetchCli, ExitCodes) {
  struct Case {
    std::vector<std::string> words;
    int code;
  } cases[] = {
      {{}, 2},
      {{"--version"}, 0},
      {{"--help"}, 0},
      {{"help", "ohlcv"}, 0},
      {{"ohlcv", "--ticker", "x", "--from", "1"}, 2},
      {{"price", "--ticker", "a", "--ticker", "b"}, 2},
      {{"--json", "price", "--json"}, 0},  // one flag per level is not a repeat
      {{"price", "--json", "--json"}, 2},
      {{"price", "-t", "x"}, 2},
      {{"price", "--ticker", "\xff"}, 2},
      {{"--json=true", "price"}, 2},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // Both streams are captured and thrown away, so help and usage text from the cases stay out of
    // the test log.
    auto r = parse_cli(c.words);
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    // -1 marks a successful parse, which can never equal an expected exit code.
    const int code = r ? -1 : r.error();
    // A case expecting 0 passes either by parsing or by exiting with 0, because "--json price
    // --json" parses while "--help" exits.
    if (c.code == 0 && r) continue;  // parsed: a run would follow
    EXPECT_EQ(code, c.code) << ::testing::PrintToString(c.words);
  }
}

}  // namespace
}  // namespace kivo_fetch

/*
 * Checks that the parser fills variant from --mode with "deep" as its default, rejects --name and
 * --type with exit code 2, and ends --help with 0 after printing the description and the "--mode
 * MODE" usage.
 */
#include "cli.h"

#include <gtest/gtest.h>

namespace kivo_snapshot {
namespace {

TEST(SnapshotCli, ModeDefaultsToDeepAndThereIsNoName) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  auto plain = parse_cli({"--ticker", "005930"});
  auto moded = parse_cli({"--mode", "quick", "--ticker", "1", "--json"});
  auto named = parse_cli({"--ticker", "1", "--name", "x"});
  auto typed = parse_cli({"--ticker", "1", "--type", "x"});
  auto help = parse_cli({"--help"});
  const std::string out = testing::internal::GetCapturedStdout();
  // Captured stderr is discarded; only the help text on stdout is examined.
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(plain && moded);
  EXPECT_EQ(plain->variant, "deep");
  EXPECT_EQ(moded->variant, "quick");
  EXPECT_TRUE(moded->common.json);
  EXPECT_FALSE(plain->name);
  ASSERT_FALSE(named || typed || help);
  EXPECT_EQ(named.error(), 2);
  EXPECT_EQ(typed.error(), 2);
  EXPECT_EQ(help.error(), 0);
  EXPECT_NE(out.find("Generate mode-specific stock snapshot table skeleton"), std::string::npos) << out;
  EXPECT_NE(out.find("--mode MODE"), std::string::npos) << out;
}

}  // namespace
}  // namespace kivo_snapshot

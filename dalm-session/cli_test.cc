/*
 * Checks how parse_cli treats the word after --env: an option name is refused as its value, while
 * a word that is not an option name is kept as the code.
 */
#include "cli.h"

#include <gtest/gtest.h>

namespace dalm_session {
namespace {

// A flag after --env is never its value: a usage error, not a real run.
TEST(SessionCommandLine, AnOptionNameIsNeverTheEnvironmentCode) {
  for (const std::vector<std::string>& words : {std::vector<std::string>{"--env", "--dry-run"},
                                                {"--env", "--json"},
                                                {"--env", "--config=x.toml"},
                                                {"--env", "-V"}}) {
    // Both streams are captured so that standard error can be compared exactly and the help text
    // on standard output is thrown away.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto cli = parse_cli(words);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "--env: 1 required ENV missing\nRun with --help for more information.\n")
        << words[1];
    // A success maps to -1, so the check fails instead of reading error() from a value.
    EXPECT_EQ(cli ? -1 : cli.error(), 2) << words[1];
  }
  // "-5" is not one of the option names, so the parser takes it as the environment code.
  auto dash = parse_cli({"--env", "-5"});
  ASSERT_TRUE(dash);
  EXPECT_EQ(dash->env, "-5");
}

}  // namespace
}  // namespace dalm_session

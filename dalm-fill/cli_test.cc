/*
 * Tests that dalm-fill's parser never takes an option name as a slot or path value, and that
 * values after --slot that merely start with a dash are kept as given.
 */
#include "cli.h"

#include <gtest/gtest.h>

namespace dalm_fill {
namespace {

using Words = std::vector<std::string>;

// A flag after --slot NAME is never its value: a usage error, so nothing is read
// from standard input and nothing is written.
TEST(FillCommandLine, AnOptionNameIsNeverASlotValue) {
  struct Case {
    Words words;
    std::string err;
  };
  const Case cases[] = {
      {{"doc.md", "--slot", "notes", "--from-stdin"}, "--slot: 2 required NAME VALUE missing"},
      {{"doc.md", "--slot", "x", "--dry-run"}, "--slot: 2 required NAME VALUE missing"},
      {{"doc.md", "--slot", "--replace", "v"}, "--slot: 2 required NAME VALUE missing"},
      {{"doc.md", "--from-file", "--json"}, "--from-file: 1 required FROM_FILE missing"},
      {{"doc.md", "--config", "--list-empty"}, "--config: 1 required CONFIG missing"},
  };
  for (const auto& c : cases) {
    // Both streams are captured so that the usage text on standard error can be compared in full;
    // standard output is drained and ignored.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto cli = parse_cli(c.words);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err + "\nRun with --help for more information.\n");
    // A parse that wrongly succeeds maps to -1, so it fails against the expected 2.
    EXPECT_EQ(cli ? -1 : cli.error(), 2) << c.err;
  }
  auto cli = parse_cli({"doc.md", "--slot", "a", "-", "--slot", "b", "--not-an-option", "--slot=c", "-5"});
  ASSERT_TRUE(cli);
  EXPECT_EQ(cli->slot,
            (std::vector<std::pair<std::string, std::string>>{{"a", "-"}, {"b", "--not-an-option"}, {"c", "-5"}}));
}

}  // namespace
}  // namespace dalm_fill

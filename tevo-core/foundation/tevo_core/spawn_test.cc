#include "tevo_core/spawn.h"

#include "testing/testing.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

namespace tevo_core {
namespace {

// Programs are looked up on a PATH of the system's folders only: an entry this user
// cannot search (one under /root, for another account) turns a missing program's
// ENOENT into EACCES.
class RunCommand : public ::testing::Test {
  tevo_testing::ScopedEnv path_{{{"PATH", "/usr/bin:/bin"}}};
};

TEST_F(RunCommand, WordsReachTheProgramUnchangedWithoutAShell) {
  auto r = run_command("printf", {"%s|", "a b", ";", "$(touch pwned)", "'q\"", "`id`", "*"});
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_TRUE(r->succeeded());
  EXPECT_EQ(r->out, "a b|;|$(touch pwned)|'q\"|`id`|*|");
  EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST_F(RunCommand, PathWithShellCharactersIsOneArgument) {
  tevo_testing::TempDir tmp;
  const auto dir = tmp / "a b; rm -rf x $(echo y) 'q\"";
  tevo_testing::write_file(dir / "f.txt", "inside\n");
  auto r = run_command("cat", {(dir / "f.txt").string()});
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(r->out, "inside\n");
}

TEST_F(RunCommand, BothStreamsBeyondThePipeBufferAreDrained) {
  // 1 MB on each stream: waiting before reading would stall the child at about 64 KiB
  auto r = run_command("sh", {"-c", "head -c 1000000 /dev/zero; head -c 1000000 /dev/zero >&2; exit 3"});
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(r->out.size(), 1000000u);
  EXPECT_EQ(r->err.size(), 1000000u);
  EXPECT_EQ(r->exit_status, 3);
  EXPECT_FALSE(r->succeeded());
}

TEST_F(RunCommand, StandardInputIsTheNullDevice) {
  auto r = run_command("cat", {});  // would wait forever on an inherited terminal or pipe
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(r->out, "");
  EXPECT_TRUE(r->succeeded());
}

TEST_F(RunCommand, DiscardedStreamsAreNotCollected) {
  auto r = run_command("sh", {"-c", "echo out; echo err >&2"}, {Capture::Discard, Capture::Discard});
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(r->out, "");
  EXPECT_EQ(r->err, "");
  EXPECT_TRUE(r->succeeded());
}

TEST_F(RunCommand, EndBySignalAndFailureToStart) {
  auto killed = run_command("sh", {"-c", "kill -TERM $$"});
  ASSERT_TRUE(killed);
  EXPECT_FALSE(killed->exit_status);
  EXPECT_EQ(killed->signal, SIGTERM);

  auto missing = run_command("tevo-no-such-program", {"x"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().outermost(), "starting tevo-no-such-program");
  EXPECT_EQ(missing.error().chain(), "starting tevo-no-such-program: No such file or directory");

  EXPECT_FALSE(run_command("printf", {std::string("a\0b", 3)}));
}

}  // namespace
}  // namespace tevo_core

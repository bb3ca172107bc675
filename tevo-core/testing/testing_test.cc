#include "testing/testing.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

namespace tevo_testing {
namespace {

// A program that leaves without reading the 1 MB given to it (far more than a pipe
// holds): the write ends, and the test sees the program's own exit code. The program
// itself starts with SIGPIPE's default action although this process ignores it.
TEST(Run, AProgramThatLeavesBeforeReadingItsInputGivesItsExitCode) {
  std::signal(SIGPIPE, SIG_DFL);  // as a test program starts from a shell that leaves SIGPIPE alone
  const std::string input(1 << 20, 'x');
  const RunResult r = run("/bin/sh", {"-c", "exit 7"}, {}, input);
  EXPECT_EQ(r.exit_code, 7);

  const RunResult status = run("/usr/bin/grep", {"^SigIgn:", "/proc/self/status"}, {}, input);
  ASSERT_EQ(status.exit_code, 0) << status.err;
  const unsigned long long ignored = std::stoull(status.out.substr(status.out.find(':') + 1), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << status.out;
}

}  // namespace
}  // namespace tevo_testing

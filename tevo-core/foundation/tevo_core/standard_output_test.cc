// Writing the outcome to standard output.
#include "tevo_core/standard_output.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tevo_core {
namespace {

// A reader slower than the writer, on a pipe whose writing end is non-blocking (a
// parent's doing): the whole text arrives, and the write is no failure.
TEST(StandardOutput, ANonBlockingOutputIsWaitedFor) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
  constexpr std::size_t kSize = 1 << 20;  // many times what a pipe holds
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    write_standard_output(std::string(kSize, 'x'));
    ::_exit(standard_output_failed() ? 1 : 0);
  }
  ::close(fds[1]);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the pipe fills meanwhile
  std::size_t got = 0;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
    if (n < 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_EQ(got, kSize);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace tevo_core

#include "tevo_core/spawn.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tevo_core {

namespace {

// Closes whatever descriptors it still holds.
struct Fds {
  int fd[4] = {-1, -1, -1, -1};  // out read, out write, err read, err write
  ~Fds() {
    for (int& f : fd) close_one(f);
  }
  static void close_one(int& f) {
    if (f >= 0) ::close(f);
    f = -1;
  }
};

struct Actions {
  posix_spawn_file_actions_t fa;
  Actions() { posix_spawn_file_actions_init(&fa); }
  ~Actions() { posix_spawn_file_actions_destroy(&fa); }
};

// Points descriptor `target` of the child at the null device or at a pipe's write end.
int route(Actions& a, Capture c, int write_end, int target) {
  if (c == Capture::Discard) return posix_spawn_file_actions_addopen(&a.fa, target, "/dev/null", O_WRONLY, 0);
  return posix_spawn_file_actions_adddup2(&a.fa, write_end, target);
}

// Reads both pipes (-1 for one not in use) until each reports its end.
Result<void> drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  struct pollfd pfd[2];
  std::string* sink[2] = {&out, &err};
  int fds[2] = {out_fd, err_fd};
  char buf[65536];
  for (;;) {
    nfds_t n = 0;
    int which[2];
    for (int i = 0; i < 2; ++i) {
      if (fds[i] < 0) continue;
      pfd[n] = {fds[i], POLLIN, 0};
      which[n++] = i;
    }
    if (n == 0) return {};
    if (::poll(pfd, n, -1) < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Error(sys_message(errno)));
    }
    for (nfds_t k = 0; k < n; ++k) {
      if (!(pfd[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const int i = which[k];
      ssize_t got = ::read(fds[i], buf, sizeof buf);
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return std::unexpected(Error(sys_message(errno)));
      }
      if (got == 0) {
        fds[i] = -1;  // closed by the caller's Fds
      } else {
        sink[i]->append(buf, static_cast<std::size_t>(got));
      }
    }
  }
}

}  // namespace

Result<SpawnResult> run_command(const std::string& program, const std::vector<std::string>& args,
                                const SpawnOptions& options) {
  if (program.find('\0') != std::string::npos) return fail("argument contains a NUL byte");
  for (const auto& a : args)
    if (a.find('\0') != std::string::npos) return fail("argument contains a NUL byte");

  Fds p;
  if (options.out == Capture::Pipe && ::pipe2(&p.fd[0], O_CLOEXEC) != 0) return sys_fail(errno, "creating pipe");
  if (options.err == Capture::Pipe && ::pipe2(&p.fd[2], O_CLOEXEC) != 0) return sys_fail(errno, "creating pipe");

  Actions a;
  if (posix_spawn_file_actions_addopen(&a.fa, 0, "/dev/null", O_RDONLY, 0) != 0 ||
      route(a, options.out, p.fd[1], 1) != 0 || route(a, options.err, p.fd[3], 2) != 0)
    return sys_fail(ENOMEM, "starting " + program);

  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  // glibc reports a failed exec (such as ENOENT) as the return value itself
  const int rc = ::posix_spawnp(&pid, program.c_str(), &a.fa, nullptr, argv.data(), environ);
  Fds::close_one(p.fd[1]);
  Fds::close_one(p.fd[3]);
  if (rc != 0) return sys_fail(rc, "starting " + program);

  SpawnResult result;
  auto drained = drain(p.fd[0], p.fd[2], result.out, result.err);
  Fds::close_one(p.fd[0]);  // a child still writing after a read failure gets EPIPE, not a stall
  Fds::close_one(p.fd[2]);

  int status = 0;
  for (;;) {
    if (::waitpid(pid, &status, 0) >= 0) break;
    if (errno != EINTR) return sys_fail(errno, "waiting for " + program);
  }
  if (!drained) return std::unexpected(std::move(drained.error()).context("reading output of " + program));
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

}  // namespace tevo_core

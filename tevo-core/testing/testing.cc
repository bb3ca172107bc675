/*
 * Provides the process and file helpers under the tests: a scratch folder that removes itself, a
 * clean environment, and run, which spawns a built program with piped standard streams, feeds its
 * input while collecting both outputs, and reports its exit status. run goes through start_child
 * (posix_spawn with the pipes put on 0, 1 and 2), then feed_and_collect (one poll loop over the
 * three parent ends), then waitpid; run_with_memory_limit and run_with_failing_allocation are run
 * with prlimit in front or with the preloaded allocator armed through the environment. The probes
 * of what the host permits give an empty string when it works and a reason otherwise.
 */
#include "testing/testing.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tevo_testing {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tevo-test-XXXXXX").string();
  // mkdtemp fills in the six X's in place and creates the folder for its owner only.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // make everything removable again, then remove it
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Permissions are added before increment descends into the folder, so a folder a test made
    // unsearchable can still be entered; linked folders are skipped so nothing outside the root is
    // changed.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                   ec);
  }
  std::filesystem::remove_all(path_, ec);
}

Path bin_path(const std::string& name) {
  // Without TEVO_BIN_DIR the programs come from bin under the test's own working folder.
  const char* dir = std::getenv("TEVO_BIN_DIR");
  // absolute: the programs run in folders of their own
  return std::filesystem::absolute(Path(dir ? dir : "bin")) / name;
}

Env clean_env(const Path& root) {
  // Starts empty: only what is set below reaches the programs, so the host's HOME and XDG settings
  // never point them at real state.
  Env env;
  env["HOME"] = (root / "home").string();
  env["XDG_CONFIG_HOME"] = (root / "home/.config").string();
  env["XDG_STATE_HOME"] = (root / "home/.local/state").string();
  // A fixed zone and locale keep the programs' dates and text the same on every host.
  env["TZ"] = "America/Los_Angeles";
  env["LANG"] = "C.UTF-8";
  if (const char* p = std::getenv("PATH")) env["PATH"] = p;
  // sanitizer settings of the test build reach the programs too
  for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* v = std::getenv(keep)) env[keep] = v;
  // Only home itself is made; the XDG folders under it are left to the programs.
  std::filesystem::create_directories(root / "home");
  return env;
}

// Ignored, a write to a pipe whose reader has gone returns EPIPE instead of ending the process.
void ignore_sigpipe() { std::signal(SIGPIPE, SIG_IGN); }

namespace {

// The words as exec takes them: pointers into `words`, ended by a null pointer.
std::vector<char*> c_words(std::vector<std::string>& words) {
  std::vector<char*> out;
  // The pointers stay valid only while `words` lives unchanged, which is why start_child keeps its
  // own copies until the spawn is done.
  for (auto& w : words) out.push_back(w.data());
  out.push_back(nullptr);
  return out;
}

// Starts `program` with the read end of `in` and the write ends of `out` and `err` as
// its standard streams, in `cwd` unless empty, and SIGPIPE at its default action (an
// ignored signal stays ignored across exec: the program starts as it would from a
// shell). Closes the child's ends; on failure the parent's too, and throws.
pid_t start_child(const Path& program, std::vector<std::string> argv_s, std::vector<std::string> env_s, const Path& cwd,
                  const int (&in)[2], const int (&out)[2], const int (&err)[2]) {
  std::vector<char*> argv = c_words(argv_s);
  std::vector<char*> envp = c_words(env_s);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The pipes were made with O_CLOEXEC, so their original descriptors close at exec, while the
  // copies on 0, 1 and 2 survive it.
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  pid_t pid;
  // posix_spawn returns an error number instead of setting errno.
  int rc = ::posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // The child's ends are closed either way: while the parent still held a write end, reading out
  // or err would never reach end of file.
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    throw std::runtime_error("cannot start " + program.string());
  }
  return pid;
}

// Writes `input` to `in_fd` while reading `out_fd` and `err_fd` into the result,
// until both streams end; closes all three. A child that stops reading ends the
// write (EPIPE, SIGPIPE being ignored here) without ending the reads.
void feed_and_collect(int in_fd, const std::string& input, int out_fd, int err_fd, RunResult& result) {
  std::size_t written = 0;
  // No input: stdin closes at once so a reading program sees end of file; otherwise writes are
  // non-blocking, so a full pipe cannot stall the loop while the child waits for its own output to
  // be read.
  if (input.empty()) {
    ::close(in_fd);
    in_fd = -1;
  } else {
    ::fcntl(in_fd, F_SETFL, O_NONBLOCK);
  }
  int fds[2] = {out_fd, err_fd};
  std::string* sinks[2] = {&result.out, &result.err};
  // Each closed end is held as -1; map ties a poll slot back to 0 (out), 1 (err) or 2 (input).
  while (fds[0] >= 0 || fds[1] >= 0 || in_fd >= 0) {
    pollfd pfd[3];
    int n = 0;
    int map[3];
    for (int i = 0; i < 2; ++i)
      if (fds[i] >= 0) {
        pfd[n] = {fds[i], POLLIN, 0};
        map[n++] = i;
      }
    if (in_fd >= 0) {
      pfd[n] = {in_fd, POLLOUT, 0};
      map[n++] = 2;
    }
    // A failed poll, such as one a signal interrupted, is retried.
    if (::poll(pfd, static_cast<nfds_t>(n), -1) < 0) continue;
    for (int k = 0; k < n; ++k) {
      // revents also carries POLLHUP and POLLERR, so a closed peer is handled by the read or write
      // below.
      if (!pfd[k].revents) continue;
      if (map[k] == 2) {
        ssize_t w = ::write(in_fd, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        // EAGAIN leaves `written` for the next POLLOUT; any other error, such as EPIPE from a
        // child that closed its input, gives up the rest so the write end closes.
        if (w < 0 && errno != EAGAIN) written = input.size();
        if (written >= input.size()) {
          ::close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      char buf[65536];
      ssize_t r = ::read(fds[map[k]], buf, sizeof buf);
      // Zero (end of stream) or an error closes that stream; what was read so far stays in the
      // result.
      if (r > 0) {
        sinks[map[k]]->append(buf, static_cast<std::size_t>(r));
      } else {
        ::close(fds[map[k]]);
        fds[map[k]] = -1;
      }
    }
  }
}

}  // namespace

RunResult run(const Path& program, const std::vector<std::string>& args, const Env& env, const std::string& input,
              const Path& cwd) {
  // A program that leaves before reading its input must not take the test program with it.
  ignore_sigpipe();
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) || ::pipe2(out_pipe, O_CLOEXEC) || ::pipe2(err_pipe, O_CLOEXEC))
    throw std::runtime_error("pipe failed");

  std::vector<std::string> argv_s{program.string()};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<std::string> env_s;
  for (const auto& [k, v] : env) env_s.push_back(k + "=" + v);
  const pid_t pid = start_child(program, std::move(argv_s), std::move(env_s), cwd, in_pipe, out_pipe, err_pipe);

  RunResult result;
  // All output is read before waiting, so a child blocked on a full pipe is never waited on.
  feed_and_collect(in_pipe[1], input, out_pipe[0], err_pipe[0], result);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A death by signal reads as a shell reports it: SIGKILL (9) gives 137.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::map<std::string, std::string> files_below(const Path& dir, bool folders) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  // Keys are paths relative to dir, sorted by the map; an error ends the walk with what was
  // gathered.
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::string rel = std::filesystem::relative(it->path(), dir).string();
    // These tests follow symlinks, so a link is listed as what it points to; the iterator does not
    // descend into linked folders. Entries that are neither folder nor regular file are left out.
    if (it->is_directory()) {
      if (folders) out[rel] = "<dir>";
    } else if (it->is_regular_file()) {
      out[rel] = read_file(it->path());
    }
  }
  return out;
}

void write_file(const Path& p, const std::string& text) {
  // Missing parent folders are made first; a failed write is not reported.
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary);
  f << text;
}

std::string read_file(const Path& p) {
  // A file that cannot be opened reads as the empty string.
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void write_overworked_template(const Path& dir, const std::string& name) {
  constexpr int kFields = 2000;
  auto field = [](int i) {
    std::string digits = std::to_string(i);
    // Four zero-padded digits: field(7) is "x0007".
    return "x" + std::string(4 - digits.size(), '0') + digits;
  };
  std::string schema = "[meta]\ntemplate_name = \"" + name + "\"\nschema_version = \"1\"\n";
  std::string body;
  for (int i = 0; i < kFields; ++i) {
    // Each default names the next field and the last is plain text, so resolving x0000 walks a
    // chain 2000 links long, and the body uses x0000 on each of its 2000 lines.
    const std::string next = i + 1 < kFields ? "${" + field(i + 1) + "}" : "end";
    schema += "[[fields]]\nname = \"" + field(i) + "\"\ndefault = \"" + next + "\"\n";
    body += "${x0000}\n";
  }
  write_file(dir / (name + ".toml"), schema);
  write_file(dir / (name + ".body.md"), body);
}

namespace {

void set_or_unset(const std::string& name, const std::optional<std::string>& value) {
  if (value)
    ::setenv(name.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name.c_str());
}

}  // namespace

ScopedEnv::ScopedEnv(const Changes& changes) {
  for (const auto& [name, value] : changes) {
    // Absence is recorded too, so the destructor can unset a variable that did not exist before.
    const char* old = std::getenv(name.c_str());
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    set_or_unset(name, value);
  }
}

ScopedEnv::~ScopedEnv() {
  for (const auto& [name, value] : saved_) set_or_unset(name, value);
}

ScopedEnv ScopedEnv::exactly(const Env& env) {
  Changes changes;
  // Every variable now set is marked for removal and env is laid over it, so while the result
  // lives the environment holds exactly env's variables.
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (const auto eq = entry.find('='); eq != std::string::npos) changes[entry.substr(0, eq)] = std::nullopt;
  }
  for (const auto& [name, value] : env) changes[name] = value;
  return ScopedEnv(changes);
}

namespace {

// The first line of a program's standard error, or its exit code when it said nothing.
std::string first_line_or_code(const RunResult& r) {
  // Without a newline find gives npos and substr takes the whole text.
  std::string line = r.err.substr(0, r.err.find('\n'));
  return line.empty() ? "exit " + std::to_string(r.exit_code) : line;
}

bool write_proc_file(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // A short write counts as failure; errno is kept across close so callers report the write's
  // error.
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return ok;
}

}  // namespace

const MountNamespace& private_mount_namespace() {
  // Probed once per process by running unshare(1) with true as its command; later calls return the
  // same answer.
  static const MountNamespace found = [] {
    MountNamespace ns;
    const Path unshare = "/usr/bin/unshare";
    if (!std::filesystem::exists(unshare)) {
      ns.unusable = "unshare(1) is not installed";
      return ns;
    }
    const std::vector<std::string> plain{"--mount", "--propagation", "private"};
    std::vector<std::string> mapped{"--map-root-user"};
    mapped.insert(mapped.end(), plain.begin(), plain.end());
    const Env env{{"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}};
    std::vector<std::string> why;
    // Plain first, then with --map-root-user; the first words that work become the prefix put
    // before a command.
    for (const auto& words : {plain, mapped}) {
      std::vector<std::string> args = words;
      args.push_back("true");
      const RunResult r = run(unshare, args, env);
      if (r.exit_code == 0) {
        ns.words = {unshare.string()};
        ns.words.insert(ns.words.end(), words.begin(), words.end());
        return ns;
      }
      const std::string line = first_line_or_code(r);
      // The same reason from both tries is kept once, and the message then has no "; with a user
      // namespace:" part.
      if (why.empty() || why.back() != line) why.push_back(line);
    }
    for (const auto& w : why) ns.unusable += (ns.unusable.empty() ? "" : "; with a user namespace: ") + w;
    return ns;
  }();
  return found;
}

std::string enter_private_mount_namespace() {
  // "<what>: <the system's text for errno>", errno read before anything can change it
  const auto failed = [](const char* what) {
    const int err = errno;
    return std::string(what) + ": " + std::strerror(err);
  };
  // Read before unshare: inside a new user namespace unmapped ids read as the overflow id, and the
  // maps below must name the outer ids.
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (::unshare(CLONE_NEWNS) != 0) {
    // Only EPERM leads to the retry; any other failure is returned as it is.
    const bool refused = errno == EPERM;
    const std::string plain = failed("unshare");
    if (!refused) return plain;
    // refused: the same namespace, owned by a user namespace of our own
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      const std::string mapped = failed("unshare");
      return plain + "; with a user namespace: " + mapped;
    }
    // setgroups must be denied before an unprivileged process may write gid_map; ENOENT is let
    // through for kernels without that file.
    if (!write_proc_file("/proc/self/setgroups", "deny") && errno != ENOENT)
      return failed("writing /proc/self/setgroups");
    if (!write_proc_file("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n"))
      return failed("writing /proc/self/uid_map");
    if (!write_proc_file("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n"))
      return failed("writing /proc/self/gid_map");
  }
  // Making / recursively private keeps mounts made from here on inside this namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return failed("cannot change root filesystem propagation");
  return "";
}

namespace {

// prlimit(1) in the system's folders, or empty.
Path find_prlimit() {
  // The first one found wins; PATH is not searched.
  for (const char* dir : {"/usr/bin", "/bin"}) {
    const Path prlimit = Path(dir) / "prlimit";
    if (std::filesystem::exists(prlimit)) return prlimit;
  }
  return {};
}

}  // namespace

std::string memory_limit_unusable() {
#if defined(__SANITIZE_ADDRESS__)
  return "the sanitizers' allocator reserves more address space than the limit allows";
#else
  return find_prlimit().empty() ? "prlimit(1) is not installed" : "";
#endif
}

std::vector<std::string> concat(std::vector<std::string> first, const std::vector<std::string>& then) {
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

std::string unreachable_by(unsigned uid, const Path& dir) {
  if (::geteuid() != 0) return "taking another account needs root";
  // the folders from "/" down to `dir`, each judged by the account in turn
  std::vector<Path> folders;
  // Gathered from dir up to / (its own parent), then reversed: for /a/b the order is /, /a, /a/b.
  for (Path p = std::filesystem::absolute(dir);; p = p.parent_path()) {
    folders.push_back(p);
    if (p == p.parent_path()) break;
  }
  std::reverse(folders.begin(), folders.end());
  const pid_t pid = ::fork();
  if (pid < 0) return std::string("fork: ") + std::strerror(errno);
  if (pid == 0) {  // exit status: 0 all searchable, i + 1 for folders[i], 255 when the account cannot be taken
    const gid_t gid = uid;
    // Groups and gid are dropped while still root, which setuid ends; with the real ids changed,
    // access judges as that account.
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(255);
    // At most 254 folders, so an index plus one never reaches 255: if /a is the first unsearchable
    // of /, /a, /a/b, the status is 2.
    for (std::size_t i = 0; i < folders.size() && i < 254; ++i)
      if (::access(folders[i].c_str(), X_OK) != 0) ::_exit(static_cast<int>(i + 1));
    ::_exit(0);
  }
  int status = 0;
  // A failed wait or a child ended by a signal gives no verdict.
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return "the account's check did not finish";
  const int code = WEXITSTATUS(status);
  if (code == 0) return "";
  if (code == 255) return "cannot take uid " + std::to_string(uid);
  return "uid " + std::to_string(uid) + " cannot search " + folders[static_cast<std::size_t>(code - 1)].string();
}

RunResult run_with_memory_limit(unsigned long long bytes, const Path& program, const std::vector<std::string>& args,
                                const Env& env, const std::string& input, const Path& cwd) {
  // Absolute because prlimit runs the program from cwd; "--" keeps the program and its arguments
  // from being read as prlimit's options.
  std::vector<std::string> words{"--as=" + std::to_string(bytes), "--", std::filesystem::absolute(program).string()};
  words.insert(words.end(), args.begin(), args.end());
  const Path prlimit = find_prlimit();
  if (prlimit.empty()) throw std::runtime_error("prlimit(1) not found");
  return run(prlimit, words, env, input, cwd);
}

std::string failing_allocation_unusable() {
#if defined(TEVO_FAILING_ALLOCATOR)
  return "";
#else
  return "a sanitizer build has no failing allocator";
#endif
}

RunResult run_with_failing_allocation(const FailingAllocation& fail, const Path& program,
                                      const std::vector<std::string>& args, const Env& env, const std::string& input,
                                      const Path& cwd) {
#if defined(TEVO_FAILING_ALLOCATOR)
  Env with = env;
  // Replaces any LD_PRELOAD that env carried.
  with["LD_PRELOAD"] = TEVO_FAILING_ALLOCATOR;
  // nth 0 leaves the allocator disarmed: no call fails.
  with["TEVO_FAIL_ALLOCATION"] = std::to_string(fail.nth);
  with["TEVO_FAIL_ALLOCATION_FROM"] = fail.from == CountFrom::Main     ? "main"
                                      : fail.from == CountFrom::Output ? "output"
                                                                       : "start";
  // The allocator checks only that this variable exists, so it is left out unless later calls must
  // fail too.
  if (fail.and_after) with["TEVO_FAIL_ALLOCATION_ON"] = "1";
  return run(program, args, with, input, cwd);
#else
  (void)fail, (void)program, (void)args, (void)env, (void)input, (void)cwd;
  // This build has no allocator to preload, so the call throws with failing_allocation_unusable's
  // reason.
  throw std::runtime_error(failing_allocation_unusable());
#endif
}

}  // namespace tevo_testing

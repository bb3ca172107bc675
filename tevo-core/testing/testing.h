// Test helpers: temporary directories, small file I/O, this process's environment for a
// scope, and running built programs.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tevo_testing {

using Path = std::filesystem::path;
using Env = std::map<std::string, std::string>;

// A fresh directory under the system's temporary directory, removed with its contents at scope end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const Path& path() const { return path_; }
  Path operator/(const std::string& rel) const { return path_ / rel; }

 private:
  Path path_;
};

// What a finished program left: its exit code (or 128 + signal) and both streams.
struct RunResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// The path of a built program: $TEVO_BIN_DIR/<name>, made absolute from the folder the
// test program started in (a relative TEVO_BIN_DIR names the same programs wherever a
// test runs them).
Path bin_path(const std::string& name);

// A clean environment for program tests: HOME and the XDG directories inside `root`,
// PATH kept, and a machine time zone other than the operational one.
Env clean_env(const Path& root);

// Runs `program` (a path) with `args`, exactly the environment `env`, `input` on
// standard input, in `cwd` (empty: the current directory); waits for it. A program that
// ends before reading all of `input` ends the write (EPIPE), not the test: this process
// ignores SIGPIPE from the first run on (ignore_sigpipe), and the program starts with
// SIGPIPE's default action whatever this process does with it.
RunResult run(const Path& program, const std::vector<std::string>& args, const Env& env, const std::string& input = "",
              const Path& cwd = {});

// Ignores SIGPIPE in this process, as every program of the suite does: a write to a pipe
// or socket whose reader has gone fails with EPIPE instead of killing the test program.
void ignore_sigpipe();

// How to run a command in a private mount namespace here: the unshare(1) words to put
// before it ("/usr/bin/unshare" first), or why none can be made. Where plain unshare is
// refused (a plain user, root without CAP_SYS_ADMIN) the namespace lives in a user
// namespace that maps the caller to root. Found once per test program.
struct MountNamespace {
  std::vector<std::string> words;  // empty when none can be made here
  std::string unusable;            // unshare's own message(s) then
};
const MountNamespace& private_mount_namespace();

// Moves this process (single-threaded: a child just forked) into a private mount
// namespace, inside a user namespace that maps its own user and group where a plain one
// is refused; mounts from here on are seen by this process and its children alone.
// Empty on success, else why it cannot be done here ("unshare: Operation not permitted",
// "cannot change root filesystem propagation: Invalid argument").
std::string enter_private_mount_namespace();

// The address-space limit of the out-of-memory cases: far below what a large input
// needs, far above what a program needs to start.
inline constexpr unsigned long long kLowMemoryBytes = 64ull << 20;

// Why programs cannot run under an address-space limit here, or empty when they can:
// the sanitizers' allocator reserves more address space than such a limit allows, or
// prlimit(1) is missing.
std::string memory_limit_unusable();

// run() with the program's address space limited to `bytes` (through prlimit(1)).
RunResult run_with_memory_limit(unsigned long long bytes, const Path& program, const std::vector<std::string>& args,
                                const Env& env, const std::string& input = "", const Path& cwd = {});

// Where the failing allocator starts counting a program's allocations.
enum class CountFrom {
  Start,   // the process's start: what the libraries build before main is counted too
  Main,    // the program's main
  Output,  // the program's first write to standard output (its outcome, in most runs)
};

// The allocation that fails (ENOMEM): the `nth` one (1: the first) of malloc, calloc and
// realloc alike, counted from `from`, and with `and_after` every one after it too.
struct FailingAllocation {
  unsigned long nth = 1;
  CountFrom from = CountFrom::Start;
  bool and_after = false;
};

// Why programs cannot be run with a failing allocation here, or empty when they can: a
// sanitizer build has no failing allocator (its own is not to be replaced).
std::string failing_allocation_unusable();

// run() with the allocation `fail` names failing, through an allocator loaded into the
// program with LD_PRELOAD (testing/failing_allocator/).
RunResult run_with_failing_allocation(const FailingAllocation& fail, const Path& program,
                                      const std::vector<std::string>& args, const Env& env,
                                      const std::string& input = "", const Path& cwd = {});

// Writes `text` to `p`, creating parent directories.
void write_file(const Path& p, const std::string& text);

// The whole file; empty when it cannot be read.
std::string read_file(const Path& p);

// Writes the template "{name}.toml" and "{name}.body.md" into `dir`, about 50 KB whose
// render goes past its work bound within a fraction of a second: the fields x0000 to
// x1999, each defaulting to the next one's placeholder, and a body that holds the
// placeholder of x0000 2,000 times, so that every field moves every placeholder again.
void write_overworked_template(const Path& dir, const std::string& name);

// Every regular file below `dir` with its bytes, keyed by the path relative to `dir`;
// with `folders`, every folder as well, as "<dir>". Other entries (a FIFO, which
// could not be read without blocking) are left out; empty when `dir` cannot be read.
std::map<std::string, std::string> files_below(const Path& dir, bool folders = false);

// The words of `first` followed by those of `then`: a command line built from its parts.
std::vector<std::string> concat(std::vector<std::string> first, const std::vector<std::string>& then);

// Why the account `uid` (its own group, no other) could not reach `dir` here: the first
// folder from "/" down to `dir` that it may not search ("uid 65534 cannot search {folder}"),
// or empty when it can. The kernel judges, in a child that takes that account, so modes,
// owners and access lists all count. Needs root; from any other user it says so.
std::string unreachable_by(unsigned uid, const Path& dir);

// Sets (a value) or unsets (none) variables of this process's environment for a scope,
// and puts their earlier values back at its end.
class ScopedEnv {
 public:
  using Changes = std::map<std::string, std::optional<std::string>>;

  explicit ScopedEnv(const Changes& changes);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  // The environment is exactly `env` for the scope: every other variable is unset.
  static ScopedEnv exactly(const Env& env);

 private:
  Changes saved_;
};

}  // namespace tevo_testing

#include "tevo_core/jsonl_log.h"

#include "tevo_core/files.h"
#include "tevo_core/folder_lock.h"
#include "tevo_core/json_write.h"
#include "tevo_core/text.h"

#include <fmt/format.h>

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tevo_core {

namespace {

// The lines are written directly rather than through a JSON value: destroying a value
// that holds an array can itself allocate, and fail, where nothing may throw.

// Appends `s` as a JSON string; false when it is not valid UTF-8.
bool append_text(std::string& line, std::string_view s) {
  append_json_string(line, s);
  return valid_utf8(s);
}

bool append_optional_text(std::string& line, const std::optional<std::string>& s) {
  if (s) return append_text(line, *s);
  line += "null";
  return true;
}

// What both lines begin with: the tool, the command and the arguments.
bool append_head(std::string& line, const ExecutionEntry& e) {
  line += "{\"tool\":";
  bool valid = append_text(line, e.tool);
  line += ",\"command\":";
  valid = append_text(line, e.command) && valid;
  line += ",\"args\":[";
  for (std::size_t i = 0; i < e.args.size(); ++i) {
    if (i) line += ',';
    valid = append_text(line, e.args[i]) && valid;
  }
  line += ']';
  return valid;
}

// How long an append waits for the log's lock.
constexpr std::chrono::milliseconds kLogLockWait{500};

// The log is appended only to a regular file of its own: a planted link is not
// followed (O_NOFOLLOW) and a FIFO or device neither blocks the run nor takes its
// line (O_NONBLOCK, then fstat). Anything but a regular file is kNotRegularFile.
// Error: "opening log file {}".
Result<int> open_log(const Path& path) {
  const std::string step = "opening log file " + display(path);
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0666);
  if (fd < 0) {
    const int err = errno;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
      return std::unexpected(Error(kNotRegularFile).context(step));
    return sys_fail(err, step);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(Error(kNotRegularFile).context(step));
  }
  return fd;
}

Result<void> append_line(std::string line, const Path& path) {
  if (has_nul(path)) return std::unexpected(Error(kNulInPath).context("opening log file " + display(path)));
  line += '\n';
  auto fd = open_log(path);
  if (!fd) return std::unexpected(std::move(fd.error()));
  // The lock keeps other appenders out between measuring the file and cutting a
  // failed line back. It is held for one write, so a short wait is enough; whoever
  // holds it longer (any account that can read the log can take it) is waited out
  // briefly, and the line then goes in without it, as it does where locks are not
  // supported. Without the lock a failed line is not cut back: another run's line may
  // stand after it by then.
  const bool locked = lock_within(*fd, kLogLockWait) == LockWait::Locked;
  struct stat st {};
  const bool sized = locked && ::fstat(*fd, &st) == 0;
  ssize_t n = ::write(*fd, line.data(), line.size());
  int err = n < 0 ? errno : EIO;
  const bool whole = n >= 0 && static_cast<std::size_t>(n) == line.size();
  // A partial line (disk full, file size limit) would glue the next run's line
  // onto itself: the file is cut back to its size before the append, so that it
  // always ends at a line end.
  if (!whole && sized) (void)::ftruncate(*fd, st.st_size);
  ::close(*fd);
  if (!whole) {
    auto e = sys_fail(err, "writing to JSONL log");
    e.error().cause = Cause::WriteFailed;
    return e;
  }
  return {};
}

Result<void> make_log_dir(const Path& path) {
  if (!has_parent_dir(path)) return {};
  const Path dir = path.parent_path();
  if (auto r = create_dir_all(dir); !r)
    return std::unexpected(std::move(r.error()).context("creating log directory " + display(dir)));
  return {};
}

}  // namespace

Result<void> log_to_jsonl(const ExecutionEntry& e, const Path& path) {
  if (auto r = make_log_dir(path); !r) return r;
  auto line = execution_line(e);
  if (!line) return std::unexpected(std::move(line.error()));
  return append_line(std::move(*line), path);
}

Result<std::string> execution_line(const ExecutionEntry& e) {
  std::string line;
  bool valid = true;
  try {
    valid = append_head(line, e);
    line += fmt::format(",\"exit_code\":{},\"duration_ms\":{},\"timestamp\":", e.exit_code, e.duration_ms);
    valid = append_text(line, rfc3339_utc(e.timestamp)) && valid;
    line += ",\"tool_version\":";
    valid = append_optional_text(line, e.tool_version) && valid;
    line += ",\"output_path\":";
    valid = append_optional_text(line, e.output_path) && valid;
    line += e.dry_run ? ",\"dry_run\":true}" : ",\"dry_run\":false}";
  } catch (const std::bad_alloc&) {
    return std::unexpected(out_of_memory_error().context("serializing execution entry"));
  }
  if (!valid) return std::unexpected(Error("invalid UTF-8 in JSON string").context("serializing execution entry"));
  return line;
}

std::string short_jsonl_line(const ExecutionEntry& e) {
  std::string line;
  append_head(line, e);
  line += fmt::format(",\"exit_code\":{},\"duration_ms\":{},\"tool_version\":", e.exit_code, e.duration_ms);
  append_optional_text(line, e.tool_version);
  SysNanos t = e.timestamp;
  if (t < SysNanos{}) t = SysNanos{};
  line += ",\"timestamp\":";
  append_text(line, rfc3339_utc_seconds(t));
  line += '}';
  return line;
}

Result<void> append_jsonl_line(const std::string& line, const Path& path) {
  if (auto r = make_log_dir(path); !r) return r;
  return append_line(line, path);
}

}  // namespace tevo_core

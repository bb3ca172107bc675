#include "tevo_core/files.h"

#include "tevo_core/text.h"

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tevo_core {

namespace {

// Reads to the end. Growing the buffer may fail (an endless file, one larger than the
// address space allows): that is the read's error, not an abort.
Result<std::string> read_fd(int fd, std::size_t size_hint) {
  std::string out;
  try {
    if (size_hint > 0) out.reserve(size_hint);
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(Error(sys_message(errno)));
      }
      if (n == 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
  } catch (const std::bad_alloc&) {
    return std::unexpected(out_of_memory_error());
  } catch (const std::length_error&) {
    return std::unexpected(out_of_memory_error());
  }
  return out;
}

// Opens `p` (relative to `dir_fd`) for reading; with `regular_only` the open does not
// block (a FIFO without a writer would) and anything but a regular file is refused
// before a byte is read; with `own_only` a link at the name is not followed.
Result<std::string> read_path(int dir_fd, const Path& p, bool regular_only, bool own_only = false) {
  if (has_nul(p)) return fail(kNulInPath);
  int flags = O_RDONLY | O_CLOEXEC | (regular_only ? O_NONBLOCK : 0) | (own_only ? O_NOFOLLOW : 0);
  int fd = ::openat(dir_fd, p.c_str(), flags);
  if (fd < 0) return fail(sys_message(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return fail(sys_message(err));
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return fail(sys_message(EISDIR));
  }
  std::size_t hint = 0;
  if (S_ISREG(st.st_mode)) {
    hint = static_cast<std::size_t>(st.st_size);
  } else if (regular_only) {
    ::close(fd);
    return fail(kNotRegularFile);
  }
  if (regular_only) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  auto r = read_fd(fd, hint);
  ::close(fd);
  return r;
}

Result<std::string> as_text(Result<std::string> r) {
  if (r && !valid_utf8(*r)) return fail(kInvalidUtf8);
  return r;
}

}  // namespace

Result<std::string> read_file(const Path& p) { return read_path(AT_FDCWD, p, false); }

Result<std::string> read_text_file(const Path& p) { return as_text(read_file(p)); }

Result<std::string> read_regular_file(const Path& p) { return read_path(AT_FDCWD, p, true); }

Result<std::string> read_file_at(int dir_fd, const Path& name) { return read_path(dir_fd, name, false); }

Result<std::string> read_regular_file_at(int dir_fd, const Path& name) { return read_path(dir_fd, name, true); }

Result<std::string> read_own_regular_file_at(int dir_fd, const Path& name) {
  return read_path(dir_fd, name, true, true);
}

Result<std::string> read_regular_text_file(const Path& p) { return as_text(read_regular_file(p)); }

Result<std::string> read_stdin() { return read_fd(STDIN_FILENO, 0); }

Result<void> create_dir_all(const Path& dir) {
  if (dir.empty()) return {};
  if (has_nul(dir)) return fail(kNulInPath);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    // create_directories reports an existing non-directory as "File exists"
    return fail(ec.message());
  }
  return {};
}

bool path_exists(const Path& p) {
  if (has_nul(p)) return false;
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

}  // namespace tevo_core

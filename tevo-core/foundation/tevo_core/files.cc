#include "tevo_core/files.h"

#include "tevo_core/text.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tevo_core {

namespace {

Result<std::string> read_fd(int fd) {
  std::string out;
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
  return out;
}

}  // namespace

Result<std::string> read_file(const Path& p) {
  if (has_nul(p)) return fail(kNulInPath);
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(sys_message(errno));
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return fail(sys_message(EISDIR));
  }
  auto r = read_fd(fd);
  ::close(fd);
  return r;
}

Result<std::string> read_text_file(const Path& p) {
  auto r = read_file(p);
  if (r && !valid_utf8(*r)) return fail(kInvalidUtf8);
  return r;
}

Result<std::string> read_stdin() { return read_fd(STDIN_FILENO); }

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

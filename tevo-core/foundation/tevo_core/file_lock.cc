#include "tevo_core/file_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tevo_core {

FileLock& FileLock::operator=(FileLock&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
}

namespace {

FileLock lock_path(const Path& path, int open_flags) {
  if (has_nul(path)) return {};
  // A file replaced while we waited is locked anew; the bound only guards against
  // a path that keeps changing under us.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | open_flags);
    if (fd < 0) return {};
    int r;
    while ((r = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (r != 0) {
      ::close(fd);
      return {};
    }
    struct stat held {
    }, named{};
    if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino)
      return FileLock(fd);
    ::close(fd);
  }
  return {};
}

}  // namespace

FileLock lock_file(const Path& path) { return lock_path(path, 0); }

FileLock lock_folder(const Path& dir) { return lock_path(dir, O_DIRECTORY); }

FileLock lock_folder_of(const Path& path) {
  const Path dir = name_parent(path);
  return lock_folder(dir.empty() ? Path(".") : dir);
}

}  // namespace tevo_core

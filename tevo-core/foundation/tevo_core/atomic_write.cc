#include "tevo_core/atomic_write.h"

#include "tevo_core/files.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <string>
#include <unistd.h>

namespace tevo_core {

namespace {

struct TempFile {
  Path path;
  int fd = -1;
};

// Creates ".tmp" plus six random letters and digits in `dir`, exclusively, mode 0600.
Result<TempFile> make_temp(const Path& dir) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device rd;
  std::mt19937_64 gen((static_cast<std::uint64_t>(rd()) << 32) ^ rd() ^ static_cast<std::uint64_t>(::getpid()));
  std::uniform_int_distribution<int> pick(0, 61);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = ".tmp";
    for (int i = 0; i < 6; ++i) name += alphabet[pick(gen)];
    Path p = dir / name;
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return TempFile{p, fd};
    if (errno != EEXIST) return sys_fail(errno, "creating temp file in " + display(dir));
  }
  return sys_fail(EEXIST, "creating temp file in " + display(dir));
}

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return sys_fail(errno, "writing content to temp file");
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Steps 1 to 4 shared by both forms: the directory, the temporary file and its bytes.
Result<TempFile> prepare(const Path& target, std::string_view bytes) {
  Path dir = parent_of(target);
  if (has_nul(target) || has_nul(dir)) {
    return std::unexpected(Error(kNulInPath).context("creating parent directory " + display(dir)));
  }
  if (auto r = create_dir_all(dir); !r)
    return std::unexpected(std::move(r.error()).context("creating parent directory " + display(dir)));
  auto tmp = make_temp(dir);
  if (!tmp) return tmp;
  auto w = write_all(tmp->fd, bytes);
  int close_rc = ::close(tmp->fd);
  int close_err = errno;
  if (!w || close_rc != 0) {
    ::unlink(tmp->path.c_str());
    if (!w) return std::unexpected(std::move(w.error()));
    return sys_fail(close_err, "writing content to temp file");
  }
  return tmp;
}

}  // namespace

Result<void> atomic_write(const Path& target, std::string_view bytes) {
  // nothing is created for a target that names a directory
  if (names_directory(target)) return sys_fail(EISDIR, "renaming temp file to " + display(target));
  auto tmp = prepare(target, bytes);
  if (!tmp) return std::unexpected(std::move(tmp.error()));
  if (::rename(tmp->path.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp->path.c_str());
    return sys_fail(err, "renaming temp file to " + display(target));
  }
  return {};
}

Result<CreateResult> atomic_create(const Path& target, std::string_view bytes) {
  if (names_directory(target)) return sys_fail(EISDIR, "linking temp file to " + display(target));
  auto tmp = prepare(target, bytes);
  if (!tmp) return std::unexpected(std::move(tmp.error()));
  int rc = ::link(tmp->path.c_str(), target.c_str());
  int err = errno;
  ::unlink(tmp->path.c_str());
  // the link's EEXIST: another file (or a dangling link) holds the name
  if (rc != 0 && err == EEXIST) return CreateResult::NameTaken;
  if (rc != 0) return sys_fail(err, "linking temp file to " + display(target));
  return CreateResult::Created;
}

}  // namespace tevo_core

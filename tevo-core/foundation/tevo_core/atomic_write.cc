#include "tevo_core/atomic_write.h"

#include "tevo_core/files.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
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

namespace {

int system_link(const char* from, const char* to) { return ::link(from, to); }

int system_rename_noreplace(const char* from, const char* to) {
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

// The errors of a file system that has no such operation, rather than a failure of it.
bool unsupported(int err) {
  return err == EPERM || err == EOPNOTSUPP || err == EXDEV || err == ENOSYS || err == EMLINK;
}
bool rename_unsupported(int err) { return err == EINVAL || err == EOPNOTSUPP || err == ENOSYS; }

std::unexpected<Error> name_failed(int err, const Path& tmp, const Path& target) {
  ::unlink(tmp.c_str());
  return sys_fail(err, "renaming temp file to " + display(target));
}

// The last way: an empty file created exclusively at the name holds it while the
// finished temporary file is renamed over it, so that no reader sees part of the
// content. The placeholder goes again if the rename fails (unless someone replaced it).
Result<CreateResult> create_through_placeholder(const Path& tmp, const Path& target) {
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int err = errno;
    if (err == EEXIST) {
      ::unlink(tmp.c_str());
      return CreateResult::NameTaken;
    }
    return name_failed(err, tmp, target);
  }
  struct stat mine {};
  const bool known = ::fstat(fd, &mine) == 0;
  ::close(fd);
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    struct stat now {};
    if (known && ::lstat(target.c_str(), &now) == 0 && now.st_dev == mine.st_dev && now.st_ino == mine.st_ino)
      ::unlink(target.c_str());
    return name_failed(err, tmp, target);
  }
  return CreateResult::Created;
}

}  // namespace

Result<CreateResult> atomic_create(const Path& target, std::string_view bytes, const CreateOps& ops) {
  if (names_directory(target)) return sys_fail(EISDIR, "renaming temp file to " + display(target));
  auto tmp = prepare(target, bytes);
  if (!tmp) return std::unexpected(std::move(tmp.error()));
  const Path& from = tmp->path;
  // a link fails on a taken name (a file or a dangling link) and never replaces it
  const int link_rc = (ops.link ? ops.link : system_link)(from.c_str(), target.c_str());
  const int link_err = errno;
  if (link_rc == 0 || link_err == EEXIST) {
    ::unlink(from.c_str());
    return link_rc == 0 ? CreateResult::Created : CreateResult::NameTaken;
  }
  if (!unsupported(link_err)) return name_failed(link_err, from, target);
  // no hard links here (FAT, exFAT, many network and FUSE mounts): a rename that refuses
  // to replace, else the placeholder
  const int rename_rc =
      (ops.rename_noreplace ? ops.rename_noreplace : system_rename_noreplace)(from.c_str(), target.c_str());
  const int rename_err = errno;
  if (rename_rc == 0) return CreateResult::Created;
  if (rename_err == EEXIST) {
    ::unlink(from.c_str());
    return CreateResult::NameTaken;
  }
  if (!rename_unsupported(rename_err)) return name_failed(rename_err, from, target);
  return create_through_placeholder(from, target);
}

}  // namespace tevo_core

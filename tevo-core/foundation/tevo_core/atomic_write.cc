#include "tevo_core/atomic_write.h"

#include "tevo_core/files.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tevo_core {

namespace {

// Where a write happens: the folder descriptor the names are relative to (AT_FDCWD
// for paths), the folder (empty for the descriptor's own folder) and the target as
// relative names, and both as the run names them for messages.
struct Place {
  int dir_fd = AT_FDCWD;
  Path dir;     // relative to dir_fd: the temporary file's folder
  Path target;  // relative to dir_fd
  Path shown_dir;
  Path shown_target;

  Path in_dir(const std::string& name) const { return dir.empty() ? Path(name) : dir / name; }
};

struct TempFile {
  Path path;  // relative to the place's dir_fd
  int fd = -1;
};

// Creates ".tmp" plus six random letters and digits in the place's folder, exclusively, mode 0600.
Result<TempFile> make_temp(const Place& at) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device rd;
  std::mt19937_64 gen((static_cast<std::uint64_t>(rd()) << 32) ^ rd() ^ static_cast<std::uint64_t>(::getpid()));
  std::uniform_int_distribution<int> pick(0, 61);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = ".tmp";
    for (int i = 0; i < 6; ++i) name += alphabet[pick(gen)];
    Path p = at.in_dir(name);
    int fd = ::openat(at.dir_fd, p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return TempFile{std::move(p), fd};  // nothing that could fail once the file is there
    if (errno != EEXIST) return sys_fail(errno, "creating temp file in " + display(at.shown_dir));
  }
  return sys_fail(EEXIST, "creating temp file in " + display(at.shown_dir));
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

void remove_at(const Place& at, const Path& name) { ::unlinkat(at.dir_fd, name.c_str(), 0); }

// The temporary file with its bytes, beside the target.
Result<TempFile> prepare(const Place& at, std::string_view bytes) {
  auto tmp = make_temp(at);
  if (!tmp) return tmp;
  auto w = write_all(tmp->fd, bytes);
  int close_rc = ::close(tmp->fd);
  int close_err = errno;
  if (!w || close_rc != 0) {
    remove_at(at, tmp->path);
    if (!w) return std::unexpected(std::move(w.error()));
    return sys_fail(close_err, "writing content to temp file");
  }
  return tmp;
}

// A path target: its folder is created first (steps 1 to 4 of both forms).
Result<Place> path_place(const Path& target) {
  Path dir = parent_of(target);
  if (has_nul(target) || has_nul(dir)) {
    return std::unexpected(Error(kNulInPath).context("creating parent directory " + display(dir)));
  }
  if (auto r = create_dir_all(dir); !r)
    return std::unexpected(std::move(r.error()).context("creating parent directory " + display(dir)));
  return Place{AT_FDCWD, dir, target, dir, target};
}

Place folder_place(int dir_fd, const std::string& name, const Path& shown) {
  return Place{dir_fd, Path(), Path(name), parent_of(shown), shown};
}

Result<void> write_at(const Place& at, std::string_view bytes) {
  auto tmp = prepare(at, bytes);
  if (!tmp) return std::unexpected(std::move(tmp.error()));
  if (::renameat(at.dir_fd, tmp->path.c_str(), at.dir_fd, at.target.c_str()) != 0) {
    int err = errno;
    remove_at(at, tmp->path);
    return sys_fail(err, "renaming temp file to " + display(at.shown_target));
  }
  return {};
}

int system_link(int dir, const char* from, const char* to) { return ::linkat(dir, from, dir, to, 0); }

int system_rename_noreplace(int dir, const char* from, const char* to) {
  return ::renameat2(dir, from, dir, to, RENAME_NOREPLACE);
}

// The errors of a file system that has no such operation, rather than a failure of it.
bool unsupported(int err) {
  return err == EPERM || err == EOPNOTSUPP || err == EXDEV || err == ENOSYS || err == EMLINK;
}
bool rename_unsupported(int err) { return err == EINVAL || err == EOPNOTSUPP || err == ENOSYS; }

std::unexpected<Error> name_failed(int err, const Place& at, const Path& tmp) {
  remove_at(at, tmp);
  return sys_fail(err, "renaming temp file to " + display(at.shown_target));
}

// The last way: an empty file created exclusively at the name holds it while the
// finished temporary file is renamed over it, so that no reader sees part of the
// content. The placeholder goes again if the rename fails (unless someone replaced it).
Result<CreateResult> create_through_placeholder(const Place& at, const Path& tmp) {
  int fd = ::openat(at.dir_fd, at.target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int err = errno;
    if (err == EEXIST) {
      remove_at(at, tmp);
      return CreateResult::NameTaken;
    }
    return name_failed(err, at, tmp);
  }
  struct stat mine {};
  const bool known = ::fstat(fd, &mine) == 0;
  ::close(fd);
  if (::renameat(at.dir_fd, tmp.c_str(), at.dir_fd, at.target.c_str()) != 0) {
    const int err = errno;
    struct stat now {};
    if (known && ::fstatat(at.dir_fd, at.target.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == mine.st_dev &&
        now.st_ino == mine.st_ino)
      remove_at(at, at.target);
    return name_failed(err, at, tmp);
  }
  return CreateResult::Created;
}

Result<CreateResult> create_at(const Place& at, std::string_view bytes, const CreateOps& ops) {
  auto tmp = prepare(at, bytes);
  if (!tmp) return std::unexpected(std::move(tmp.error()));
  const Path& from = tmp->path;
  const char* to = at.target.c_str();
  // a link fails on a taken name (a file or a dangling link) and never replaces it
  const int link_rc = (ops.link ? ops.link : system_link)(at.dir_fd, from.c_str(), to);
  const int link_err = errno;
  if (link_rc == 0 || link_err == EEXIST) {
    remove_at(at, from);
    return link_rc == 0 ? CreateResult::Created : CreateResult::NameTaken;
  }
  if (!unsupported(link_err)) return name_failed(link_err, at, from);
  // no hard links here (FAT, exFAT, many network and FUSE mounts): a rename that refuses
  // to replace, else the placeholder
  const int rename_rc =
      (ops.rename_noreplace ? ops.rename_noreplace : system_rename_noreplace)(at.dir_fd, from.c_str(), to);
  const int rename_err = errno;
  if (rename_rc == 0) return CreateResult::Created;
  if (rename_err == EEXIST) {
    remove_at(at, from);
    return CreateResult::NameTaken;
  }
  if (!rename_unsupported(rename_err)) return name_failed(rename_err, at, from);
  return create_through_placeholder(at, from);
}

}  // namespace

Result<void> atomic_write(const Path& target, std::string_view bytes) {
  // nothing is created for a target that names a directory
  if (names_directory(target)) return sys_fail(EISDIR, "renaming temp file to " + display(target));
  auto at = path_place(target);
  if (!at) return std::unexpected(std::move(at.error()));
  return write_at(*at, bytes);
}

Result<CreateResult> atomic_create(const Path& target, std::string_view bytes, const CreateOps& ops) {
  if (names_directory(target)) return sys_fail(EISDIR, "renaming temp file to " + display(target));
  auto at = path_place(target);
  if (!at) return std::unexpected(std::move(at.error()));
  return create_at(*at, bytes, ops);
}

Result<void> atomic_write_at(int dir_fd, const std::string& name, const Path& shown, std::string_view bytes) {
  return write_at(folder_place(dir_fd, name, shown), bytes);
}

Result<CreateResult> atomic_create_at(int dir_fd, const std::string& name, const Path& shown, std::string_view bytes,
                                      const CreateOps& ops) {
  return create_at(folder_place(dir_fd, name, shown), bytes, ops);
}

}  // namespace tevo_core

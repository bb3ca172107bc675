/*
 * Serializes writers of one folder with a polled flock on a descriptor of that folder. lock_folder
 * opens the folder, waits through lock_within and checks that the path still names the locked
 * folder. If it does not, it opens the folder again, all within one deadline. The resulting
 * LockedFolder owns the descriptor; moves hand it over and the destructor closes it. Each file
 * operation first asks entry_of whether the path is a plain name in the locked folder. If so, it
 * works through the descriptor with the *at calls; otherwise, or when nothing is held, it works
 * through the path.
 */
#include "tevo_core/folder_lock.h"

#include "tevo_core/files.h"
#include "tevo_core/text.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tevo_core {

using Clock = std::chrono::steady_clock;

// Pauses double from 1 ms up to 20 ms: 1, 2, 4, 8, 16, 20, 20, and so on. An EINTR retries at once
// without pausing. Any errno besides EWOULDBLOCK is taken as a file system without flock.
LockWait lock_within(int fd, std::chrono::milliseconds wait) {
  // Polled rather than blocking, so that the wait has an end; the pauses stay short
  // next to a hold, which ends with its holder's last write.
  const auto deadline = Clock::now() + wait;
  std::chrono::milliseconds pause{1};
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return LockWait::Locked;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return LockWait::Unsupported;
    const auto now = Clock::now();
    if (now >= deadline) return LockWait::TimedOut;
    // The pause is cut to what is left: with 3 ms before the deadline and a pause of 16 ms, it
    // sleeps 3 ms, then the next try either locks or times out.
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

// The source is left at -1 so that its destructor does not close the descriptor, and so release
// the lock, now owned here.
LockedFolder::LockedFolder(LockedFolder&& o) noexcept : fd_(o.fd_), dir_(std::move(o.dir_)) { o.fd_ = -1; }

LockedFolder& LockedFolder::operator=(LockedFolder&& o) noexcept {
  if (this != &o) {
    // Closing the descriptor held before releases that lock before this object takes over the
    // other's.
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    dir_ = std::move(o.dir_);
    o.fd_ = -1;
  }
  return *this;
}

LockedFolder::~LockedFolder() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
}

// For example, "docs/d.md" gives "docs", and a bare "d.md" gives ".".
Path folder_of(const Path& path) {
  const Path dir = name_parent(path);
  return dir.empty() ? Path(".") : dir;
}

std::optional<std::string> LockedFolder::entry_of(const Path& p) const {
  if (fd_ < 0 || has_nul(p) || names_directory(p)) return std::nullopt;
  auto name = file_name(p);
  // The folder is compared as a string, so "./docs/x" against a lock on "docs" does not match and
  // goes through its path.
  if (!name || folder_of(p).native() != dir_.native()) return std::nullopt;
  return name;
}

int LockedFolder::probe(const Path& p) const {
  struct stat st {};
  return probe(p, st);
}

int LockedFolder::probe(const Path& p, struct stat& st) const {
  if (has_nul(p)) return ENOENT;  // such a name never reached the file system
  const auto name = entry_of(p);
  // A name in the folder is looked up through the descriptor, following links; any other path goes
  // through stat of the whole path.
  const int rc = name ? ::fstatat(fd_, name->c_str(), &st, 0) : ::stat(p.c_str(), &st);
  return rc == 0 ? 0 : errno;
}

int LockedFolder::probe_entry(const Path& p, struct stat& st) const {
  if (has_nul(p)) return ENOENT;
  const auto name = entry_of(p);
  const int rc = name ? ::fstatat(fd_, name->c_str(), &st, AT_SYMLINK_NOFOLLOW) : ::lstat(p.c_str(), &st);
  return rc == 0 ? 0 : errno;
}

namespace {

Result<std::string> utf8_only(Result<std::string> r) {
  if (r && !valid_utf8(*r)) return fail(kInvalidUtf8);
  return r;
}

}  // namespace

Result<std::string> LockedFolder::read(const Path& p) const {
  const auto name = entry_of(p);
  return name ? read_file_at(fd_, *name) : read_file(p);
}

Result<std::string> LockedFolder::read_text(const Path& p) const { return utf8_only(read(p)); }

Result<std::string> LockedFolder::read_regular(const Path& p) const {
  const auto name = entry_of(p);
  return name ? read_regular_file_at(fd_, *name) : read_regular_file(p);
}

Result<std::string> LockedFolder::read_regular_text(const Path& p) const { return utf8_only(read_regular(p)); }

Result<std::string> LockedFolder::read_own_regular(const Path& p) const {
  const auto name = entry_of(p);
  // Unlocked, the whole path goes to read_own_regular_file_at; O_NOFOLLOW there refuses a link
  // only at the last component.
  return name ? read_own_regular_file_at(fd_, *name) : read_own_regular_file_at(AT_FDCWD, p);
}

Result<void> LockedFolder::write(const Path& p, std::string_view bytes) const {
  const auto name = entry_of(p);
  return name ? atomic_write_at(fd_, *name, p, bytes) : atomic_write(p, bytes);
}

Result<CreateResult> LockedFolder::create(const Path& p, std::string_view bytes, const CreateOps& ops) const {
  const auto name = entry_of(p);
  return name ? atomic_create_at(fd_, *name, p, bytes, ops) : atomic_create(p, bytes, ops);
}

int LockedFolder::create_empty(const Path& p) const {
  if (has_nul(p)) return ENOENT;
  const auto name = entry_of(p);
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY;
  // O_EXCL makes a taken name fail with EEXIST rather than reuse the file.
  const int fd = name ? ::openat(fd_, name->c_str(), flags, 0600) : ::open(p.c_str(), flags, 0600);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

int LockedFolder::link(const Path& from, const Path& to) const {
  if (has_nul(from) || has_nul(to)) return ENOENT;
  const auto a = entry_of(from), b = entry_of(to);
  // When either path lies outside the folder, both go by path, so one call never mixes the
  // descriptor with the working directory.
  const int rc = a && b ? ::linkat(fd_, a->c_str(), fd_, b->c_str(), AT_SYMLINK_FOLLOW)
                        : ::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW);
  return rc == 0 ? 0 : errno;
}

int LockedFolder::rename(const Path& from, const Path& to) const {
  if (has_nul(from) || has_nul(to)) return ENOENT;
  const auto a = entry_of(from), b = entry_of(to);
  const int rc = a && b ? ::renameat(fd_, a->c_str(), fd_, b->c_str()) : ::rename(from.c_str(), to.c_str());
  return rc == 0 ? 0 : errno;
}

int LockedFolder::remove(const Path& p) const {
  if (has_nul(p)) return ENOENT;
  const auto name = entry_of(p);
  const int rc = name ? ::unlinkat(fd_, name->c_str(), 0) : ::unlink(p.c_str());
  return rc == 0 ? 0 : errno;
}

int LockedFolder::remove_dir(const Path& p) const {
  if (has_nul(p)) return ENOENT;
  const auto name = entry_of(p);
  const int rc = name ? ::unlinkat(fd_, name->c_str(), AT_REMOVEDIR) : ::rmdir(p.c_str());
  return rc == 0 ? 0 : errno;
}

Result<LockedFolder> lock_folder(const Path& dir, std::chrono::milliseconds wait) {
  // A NUL in the name gives an empty LockedFolder rather than an error, as with a folder that
  // cannot be opened.
  if (has_nul(dir)) return LockedFolder();
  auto timed_out = [&] { return fail("timed out waiting for the lock on " + display(dir), Cause::TimedOut); };
  const auto deadline = Clock::now() + wait;
  for (;;) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return LockedFolder();
    // The time left is taken again on each round, so retries after a renamed folder share one
    // deadline. A negative value becomes 0, which gives lock_within a single try.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    switch (lock_within(fd, std::max(left, std::chrono::milliseconds(0)))) {
      case LockWait::Locked:
        break;
      case LockWait::Unsupported:
        ::close(fd);
        return LockedFolder();
      case LockWait::TimedOut:
        ::close(fd);
        return timed_out();
    }
    // A folder renamed away while we waited guards nothing now: the folder the path
    // names now is locked instead.
    struct stat held {
    }, named{};
    // Device and inode of the locked descriptor must equal those of what the path names now; on a
    // mismatch the descriptor is closed and the loop starts over.
    if (::fstat(fd, &held) == 0 && ::stat(dir.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino)
      return LockedFolder(fd, dir);
    ::close(fd);
    if (Clock::now() >= deadline) return timed_out();
  }
}

Result<LockedFolder> lock_folder_of(const Path& path, std::chrono::milliseconds wait) {
  return lock_folder(folder_of(path), wait);
}

}  // namespace tevo_core

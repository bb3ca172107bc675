// The lock of a document's folder, and the work on that folder through its descriptor.
// Every program that writes documents (dalm-fill, dalm-save, dalm-close, dalm-init
// render --force) takes the same advisory lock on the folder that holds the document,
// from reading the document through its last write, and kivo-fetch takes it on its
// cache folder; a new writer of documents uses the same helper. No lock file is made,
// and no lock waits without end.
#pragma once

#include "tevo_core/atomic_write.h"
#include "tevo_core/error.h"
#include "tevo_core/paths.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace tevo_core {

// How long a writer waits for a folder's lock before it gives up: longer than the
// longest hold, which may wait out the database's busy time-out (5 s) five times
// (rolling back an unfinished save: opening the registry and restoring a row; then
// the save's upsert, and putting a row back).
inline constexpr std::chrono::milliseconds kFolderLockWait{30000};

// What a bounded wait for a lock came to.
enum class LockWait { Locked, Unsupported, TimedOut };

// Takes an exclusive flock(2) on `fd`, trying again after short pauses until `wait` has
// passed. Unsupported when the file system has no such locks (the caller goes on
// without); the holder of a lock never blocks a taker past the wait.
LockWait lock_within(int fd, std::chrono::milliseconds wait);

// A folder locked against the other writers of its files, and open as a descriptor, so
// that the work on its files stays in it even when its path is made to name another
// folder meanwhile (a link retargeted). Empty when no lock was taken: every operation
// then goes through the path itself, as an unlocked run does. The lock goes with the
// object (or when it is assigned an empty one).
class LockedFolder {
 public:
  LockedFolder() = default;
  LockedFolder(LockedFolder&& o) noexcept;
  LockedFolder& operator=(LockedFolder&& o) noexcept;
  LockedFolder(const LockedFolder&) = delete;
  LockedFolder& operator=(const LockedFolder&) = delete;
  ~LockedFolder();

  // True when the lock is held.
  bool held() const { return fd_ >= 0; }
  // The folder as the run names it ("." for the working directory); empty when none is held.
  const Path& dir() const { return dir_; }

  // Each operation takes a path as the run names it. A path whose file lies in this
  // folder (its name_parent, "." for a bare name, is the folder as locked, and its last
  // component a plain name) is reached through the descriptor; any other path, and
  // every path while no lock is held, through the path itself.

  // 0 when stat(2) succeeds (links followed), else its errno; with the metadata in `st`.
  int probe(const Path& p) const;
  int probe(const Path& p, struct ::stat& st) const;
  bool exists(const Path& p) const { return probe(p) == 0; }
  // 0 when lstat(2) succeeds (a link at the name is itself, not followed), with the
  // entry's metadata in `st`; else its errno.
  int probe_entry(const Path& p, struct ::stat& st) const;
  // read_text_file, read_regular_file and read_regular_text_file, with their errors.
  Result<std::string> read_text(const Path& p) const;
  Result<std::string> read_regular(const Path& p) const;
  Result<std::string> read_regular_text(const Path& p) const;
  // read_regular without following a link at the name (read_own_regular_file_at).
  Result<std::string> read_own_regular(const Path& p) const;
  // atomic_write and atomic_create, with their errors (no folder is created for a file
  // of this folder: it is there).
  Result<void> write(const Path& p, std::string_view bytes) const;
  Result<CreateResult> create(const Path& p, std::string_view bytes, const CreateOps& ops = {}) const;
  // An empty file created exclusively (mode 0600): 0, or the errno (EEXIST for a taken
  // name). Having no content, it is never seen half-written.
  int create_empty(const Path& p) const;
  // link(2) (never replaces; a symbolic link at `from` is followed, so a dangling one
  // is "no such file"), rename(2) and unlink(2): 0, or the errno. Through the
  // descriptor only when both paths lie in this folder.
  int link(const Path& from, const Path& to) const;
  int rename(const Path& from, const Path& to) const;
  int remove(const Path& p) const;
  // rmdir(2): 0, or the errno (ENOTEMPTY for a folder that holds anything).
  int remove_dir(const Path& p) const;

 private:
  friend Result<LockedFolder> lock_folder(const Path& dir, std::chrono::milliseconds wait);
  LockedFolder(int fd, Path dir) : fd_(fd), dir_(std::move(dir)) {}
  // The name of `p` in this folder, or none when it is reached by its path.
  std::optional<std::string> entry_of(const Path& p) const;
  // read_file, as read_text reads before it checks the text.
  Result<std::string> read(const Path& p) const;

  int fd_ = -1;
  Path dir_;
};

// Takes the exclusive lock of the folder `dir`, waiting at most `wait`. Once taken, the
// path is checked to still name the locked folder, and the folder it names now is
// locked otherwise. A folder that cannot be opened (missing, not a folder, no
// permission, a NUL in its name) or a file system without locks gives an empty
// LockedFolder: the caller goes on unlocked, and its own reads and writes report what
// is wrong. Error (cause TimedOut): "timed out waiting for the lock on {}" (`dir` as given).
Result<LockedFolder> lock_folder(const Path& dir, std::chrono::milliseconds wait = kFolderLockWait);

// lock_folder of the folder that holds the file `path` names (name_parent; "." for a
// bare name, which the error then names too).
Result<LockedFolder> lock_folder_of(const Path& path, std::chrono::milliseconds wait = kFolderLockWait);

// The folder lock_folder_of locks for `path`.
Path folder_of(const Path& path);

}  // namespace tevo_core

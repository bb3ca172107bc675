// An advisory lock on one file, or on one folder, for a read-change-replace cycle,
// held until the lock is dropped or the process ends; no lock file is made.
#pragma once

#include "tevo_core/paths.h"

namespace tevo_core {

// An exclusive lock on the file a path names (empty when none could be taken).
class FileLock {
 public:
  FileLock() = default;
  explicit FileLock(int fd) : fd_(fd) {}
  FileLock(FileLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  FileLock& operator=(FileLock&& o) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  // True when the lock is held.
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Waits for an exclusive lock on the file `path` names. A replace renames a new
// file into place, so a lock taken on the old one guards nothing: after waking, the
// path is checked to still name the locked file, and the new one is locked
// otherwise. Without a lockable file (missing, a NUL in the path, locks not
// supported) the lock is empty and the caller goes on unlocked: its own read then
// reports what is wrong.
FileLock lock_file(const Path& path);

// Waits for an exclusive lock on the folder `dir` (the same rules as lock_file). A
// save replaces its document and receipt, and a first save has neither yet; their
// folder stays, so a lock on it serialises every change of the files inside it.
// Empty when `dir` is not a folder that can be opened.
FileLock lock_folder(const Path& dir);

// lock_folder of the folder that holds the file `path` names (name_parent; the
// working directory for a bare name).
FileLock lock_folder_of(const Path& path);

}  // namespace tevo_core

#include "tevo_core/file_lock.h"

#include "testing/testing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace tevo_core {
namespace {

// True when someone holds a lock on the file the path names now.
bool locked_by_someone(const Path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool busy = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  ::close(fd);
  return busy;
}

// A waiter woken after the file was replaced holds the lock of the file now at
// the path, not of the one renamed away.
TEST(FileLock, AWaiterLocksTheFileThatReplacedTheOneItWaitedFor) {
  tevo_testing::TempDir tmp;
  const Path doc = tmp / "doc.md";
  tevo_testing::write_file(doc, "old\n");
  auto first = std::make_unique<FileLock>(lock_file(doc));
  ASSERT_TRUE(first->held());
  EXPECT_TRUE(locked_by_someone(doc));

  std::atomic<bool> got{false};
  FileLock second;
  std::thread waiter([&] {
    second = lock_file(doc);
    got = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(got);  // still waiting for the first holder
  tevo_testing::write_file(tmp / "new.md", "new\n");
  ASSERT_EQ(std::rename((tmp / "new.md").c_str(), doc.c_str()), 0);
  first.reset();
  waiter.join();
  ASSERT_TRUE(second.held());
  EXPECT_TRUE(locked_by_someone(doc));
  second = FileLock();
  EXPECT_FALSE(locked_by_someone(doc));
  for (const auto& entry : std::filesystem::directory_iterator(tmp.path()))
    EXPECT_EQ(entry.path().filename(), "doc.md");  // no lock file beside the document
}

TEST(FileLock, NothingToLockGivesAnEmptyLock) {
  tevo_testing::TempDir tmp;
  EXPECT_FALSE(lock_file(tmp / "missing.md").held());
  EXPECT_FALSE(lock_file(Path(std::string("a\0b", 3))).held());
  tevo_testing::write_file(tmp / "file", "");
  EXPECT_FALSE(lock_folder(tmp / "missing").held());
  EXPECT_FALSE(lock_folder(tmp / "file").held());  // not a folder
}

// A folder lock is the lock of the folder that holds a document, whatever becomes of
// the document: a second taker waits until the first lets go.
TEST(FileLock, AFolderLockMakesTheNextTakerWait) {
  tevo_testing::TempDir tmp;
  const Path docs = tmp / "docs";
  std::filesystem::create_directories(docs);
  auto first = std::make_unique<FileLock>(lock_folder_of(docs / "doc.md/"));
  ASSERT_TRUE(first->held());
  EXPECT_TRUE(locked_by_someone(docs));
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    FileLock second = lock_folder(docs);
    got = second.held();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(got);
  first.reset();
  waiter.join();
  EXPECT_TRUE(got);
  EXPECT_FALSE(locked_by_someone(docs));
}

}  // namespace
}  // namespace tevo_core

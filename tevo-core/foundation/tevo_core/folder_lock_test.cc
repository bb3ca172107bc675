#include "tevo_core/folder_lock.h"

#include "testing/testing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace tevo_core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// True when someone holds a lock on the folder the path names now.
bool locked_by_someone(const Path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool busy = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  ::close(fd);
  return busy;
}

std::vector<std::string> names_in(const Path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A second taker waits until the first lets go; one whose wait runs out gets the
// timed-out error naming the folder as given, and the holder keeps its lock.
TEST(FolderLock, TheNextTakerWaitsABoundedTime) {
  tevo_testing::TempDir tmp;
  const Path docs = tmp / "docs";
  fs::create_directories(docs);
  auto first = lock_folder_of(docs / "doc.md/");
  ASSERT_TRUE(first && first->held());
  EXPECT_EQ(first->dir(), docs);
  EXPECT_TRUE(locked_by_someone(docs));

  auto late = lock_folder(docs, 30ms);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().cause, Cause::TimedOut);
  EXPECT_EQ(late.error().outermost(), "timed out waiting for the lock on " + docs.string());
  EXPECT_TRUE(locked_by_someone(docs));

  std::atomic<bool> got{false};
  std::thread waiter([&] {
    auto second = lock_folder(docs);
    got = second && second->held();
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(got);  // still waiting for the first holder
  *first = LockedFolder();
  waiter.join();
  EXPECT_TRUE(got);
  EXPECT_FALSE(locked_by_someone(docs));
  EXPECT_EQ(names_in(docs), std::vector<std::string>{});  // no lock file is made
}

TEST(FolderLock, NothingToLockGivesAnEmptyLock) {
  tevo_testing::TempDir tmp;
  tevo_testing::write_file(tmp / "file", "");
  for (const Path& p : {tmp / "missing", tmp / "file", Path(std::string("a\0b", 3))}) {
    auto lock = lock_folder(p);
    ASSERT_TRUE(lock) << p;
    EXPECT_FALSE(lock->held()) << p;
  }
  // a bare name's folder is the working directory, named "."
  EXPECT_EQ(folder_of("doc.md"), ".");
  EXPECT_EQ(folder_of("docs//doc.md"), "docs");
}

// A waiter woken after the folder was renamed away locks the folder the path names now.
TEST(FolderLock, AWaiterLocksTheFolderThatTookTheNameOfTheOneItWaitedFor) {
  tevo_testing::TempDir tmp;
  const Path docs = tmp / "docs";
  fs::create_directories(docs);
  auto first = lock_folder(docs);
  ASSERT_TRUE(first && first->held());
  std::optional<Result<LockedFolder>> second;
  std::thread waiter([&] { second = lock_folder(docs); });
  std::this_thread::sleep_for(100ms);
  fs::rename(docs, tmp / "old");
  fs::create_directories(docs);
  *first = LockedFolder();
  waiter.join();
  ASSERT_TRUE(*second && (*second)->held());
  EXPECT_TRUE(locked_by_someone(docs));
  EXPECT_FALSE(locked_by_someone(tmp / "old"));
}

// While the lock is held, the folder's files are reached through its descriptor: a
// link to the folder retargeted meanwhile moves none of the reads, writes, links,
// renames and removals, and no temporary file stays in either folder.
TEST(FolderLock, ALinkRetargetedMeanwhileMovesNoneOfTheWork) {
  tevo_testing::TempDir tmp;
  fs::create_directories(tmp / "a");
  fs::create_directories(tmp / "b");
  tevo_testing::write_file(tmp / "a/doc.md", "in a\n");
  tevo_testing::write_file(tmp / "b/doc.md", "in b\n");
  const Path docs = tmp / "docs";
  fs::create_directory_symlink("a", docs);
  auto lock = lock_folder_of(docs / "doc.md");
  ASSERT_TRUE(lock && lock->held());
  fs::remove(docs);
  fs::create_directory_symlink("b", docs);  // the path names b now

  EXPECT_EQ(lock->read_regular_text(docs / "doc.md").value(), "in a\n");
  EXPECT_TRUE(lock->write(docs / "doc.md", "new\n"));
  EXPECT_EQ(lock->create(docs / "new.md", "created\n").value(), CreateResult::Created);
  EXPECT_EQ(lock->link(docs / "doc.md", docs / ".spare"), 0);
  EXPECT_EQ(lock->create_empty(docs / ".empty"), 0);
  EXPECT_EQ(lock->create_empty(docs / ".empty"), EEXIST);
  EXPECT_EQ(lock->rename(docs / "new.md", docs / "moved.md"), 0);
  EXPECT_EQ(lock->remove(docs / "moved.md"), 0);
  EXPECT_EQ(lock->probe(docs / ".spare"), 0);
  EXPECT_EQ(lock->probe(docs / "missing"), ENOENT);

  EXPECT_EQ(tevo_testing::read_file(tmp / "a/doc.md"), "new\n");
  EXPECT_EQ(tevo_testing::read_file(tmp / "a/.spare"), "new\n");
  EXPECT_EQ(names_in(tmp / "a"), (std::vector<std::string>{".empty", ".spare", "doc.md"}));
  EXPECT_EQ(names_in(tmp / "b"), std::vector<std::string>{"doc.md"});
  EXPECT_EQ(tevo_testing::read_file(tmp / "b/doc.md"), "in b\n");

  // a path outside the folder goes through its own name
  EXPECT_TRUE(lock->write(tmp / "b/other.md", "b\n"));
  EXPECT_EQ(tevo_testing::read_file(tmp / "b/other.md"), "b\n");
  // errors keep the texts of the path forms, naming the path as given
  fs::create_directories(tmp / "a/dir.md");
  auto refused = lock->write(docs / "dir.md", "x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().outermost(), "renaming temp file to " + (docs / "dir.md").string());
  EXPECT_EQ(names_in(tmp / "a"), (std::vector<std::string>{".empty", ".spare", "dir.md", "doc.md"}));
}

}  // namespace
}  // namespace tevo_core

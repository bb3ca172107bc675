/*
 * Tests atomic_write and atomic_create against real temporary directories, checking written
 * contents, permission bits, the outermost error text and the exact directory listing after each
 * call. A sorted listing of names shows that no temporary file is left behind on success or on
 * failure. atomic_create is also run with CreateOps whose link and no-replace rename return fixed
 * errors. Across every such set of operations, a name already held by a file or by a dangling
 * symlink must come back as NameTaken and stay untouched.
 */
#include "tevo_core/atomic_write.h"

#include "testing/testing.h"
#include "tevo_core/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

namespace tevo_core {
namespace {

using tevo_testing::read_file;
using tevo_testing::TempDir;
using tevo_testing::write_file;

// Sorted names of a directory's entries, so comparisons do not depend on iteration order and any
// leftover temporary file makes them fail.
std::vector<std::string> entries(const Path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(AtomicWrite, CreatesReplacesAndLeavesNoTemporaryFile) {
  TempDir tmp;
  Path target = tmp / "a/b/doc.md";
  ASSERT_TRUE(atomic_write(target, "long original content"));
  // Writing shorter text over longer text checks that the old tail is not kept.
  ASSERT_TRUE(atomic_write(target, "short"));
  EXPECT_EQ(read_file(target), "short");
  struct stat st {};
  ::stat(target.c_str(), &st);
  // Only the permission bits are compared: owner read and write, nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(entries(tmp / "a/b"), std::vector<std::string>{"doc.md"});
  // Empty content still creates the file.
  ASSERT_TRUE(atomic_write(tmp / "empty", ""));
  EXPECT_TRUE(path_exists(tmp / "empty"));
}

TEST(AtomicWrite, FailuresLeaveEverythingAsItWas) {
  TempDir tmp;
  std::filesystem::create_directories(tmp / "dir/inner");
  // The target is a non-empty directory, so the last step, the rename onto it, fails.
  auto r = atomic_write(tmp / "dir", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost(), "renaming temp file to " + (tmp / "dir").string());
  // Only "dir" remains: the temporary file was removed after the failed rename.
  EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{"dir"});

  write_file(tmp / "file", "keep");
  // The parent "file" is a regular file, so the parent directory cannot be created and its content
  // stays "keep".
  auto below_file = atomic_write(tmp / "file/doc.md", "x");
  ASSERT_FALSE(below_file);
  EXPECT_EQ(below_file.error().outermost(), "creating parent directory " + (tmp / "file").string());
  EXPECT_EQ(read_file(tmp / "file"), "keep");

  // Three bytes, 'a', NUL, 'b'; the error text must begin with "creating parent directory", which
  // rfind at position 0 checks.
  auto nul = atomic_write(Path(std::string("a\0b", 3)), "x");
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().outermost().rfind("creating parent directory", 0), 0u);
}

TEST(AtomicCreate, NeverReplacesAnExistingFile) {
  TempDir tmp;
  // value() throws if an error came back instead of a result.
  EXPECT_EQ(atomic_create(tmp / "doc.md", "first").value(), CreateResult::Created);
  auto again = atomic_create(tmp / "doc.md", "second");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, CreateResult::NameTaken);
  EXPECT_EQ(read_file(tmp / "doc.md"), "first");
  EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{"doc.md"});
}

// File systems without hard links (FAT, exFAT, many network and FUSE mounts), stood in.
int no_hard_links(int, const char*, const char*) {
  errno = EPERM;
  return -1;
}
int no_noreplace_rename(int, const char*, const char*) {
  errno = EINVAL;
  return -1;
}
int failing_link(int, const char*, const char*) {
  // EIO is none of the errors the other helpers return, and the test at the end expects it to fail
  // the create.
  errno = EIO;
  return -1;
}

TEST(AtomicCreate, WithoutHardLinksStillCreatesOnlyNewNames) {
  // Each entry pairs a label, streamed into failing expectations, with the CreateOps to use; the
  // empty one keeps the default operations.
  const struct {
    const char* fs;
    CreateOps ops;
  } file_systems[] = {
      {"with hard links", {}},
      {"without hard links", {.link = no_hard_links}},
      {"without hard links or a rename that refuses to replace",
       {.link = no_hard_links, .rename_noreplace = no_noreplace_rename}},
  };
  for (const auto& f : file_systems) {
    TempDir tmp;
    EXPECT_EQ(atomic_create(tmp / "new/doc.md", "content", f.ops).value(), CreateResult::Created) << f.fs;
    EXPECT_EQ(read_file(tmp / "new/doc.md"), "content") << f.fs;
    // a taken name, by a file or a dangling link, is never replaced
    EXPECT_EQ(atomic_create(tmp / "new/doc.md", "other", f.ops).value(), CreateResult::NameTaken) << f.fs;
    EXPECT_EQ(read_file(tmp / "new/doc.md"), "content") << f.fs;
    // A symlink to a missing target still holds the name.
    std::filesystem::create_symlink("nowhere", tmp / "new/link.md");
    EXPECT_EQ(atomic_create(tmp / "new/link.md", "other", f.ops).value(), CreateResult::NameTaken) << f.fs;
    EXPECT_TRUE(std::filesystem::is_symlink(tmp / "new/link.md")) << f.fs;
    // Exactly the two names exist, so no temporary file was left.
    EXPECT_EQ(entries(tmp / "new"), (std::vector<std::string>{"doc.md", "link.md"})) << f.fs;
  }
  // any other failure of the link keeps the write's own text and leaves nothing
  TempDir tmp;
  auto r = atomic_create(tmp / "doc.md", "content", {.link = failing_link});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost(), "renaming temp file to " + (tmp / "doc.md").string());
  EXPECT_TRUE(entries(tmp.path()).empty());
}

}  // namespace
}  // namespace tevo_core

#include "tevo_core/files.h"

#include "testing/testing.h"
#include "tevo_core/atomic_write.h"
#include "tevo_core/jsonl_log.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>

namespace tevo_core {
namespace {

using tevo_testing::read_file;
using tevo_testing::TempDir;
using tevo_testing::write_file;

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
  ASSERT_TRUE(atomic_write(target, "short"));
  EXPECT_EQ(read_file(target), "short");
  struct stat st {};
  ::stat(target.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(entries(tmp / "a/b"), std::vector<std::string>{"doc.md"});
  ASSERT_TRUE(atomic_write(tmp / "empty", ""));
  EXPECT_TRUE(path_exists(tmp / "empty"));
}

TEST(AtomicWrite, FailuresLeaveEverythingAsItWas) {
  TempDir tmp;
  std::filesystem::create_directories(tmp / "dir/inner");
  auto r = atomic_write(tmp / "dir", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost(), "renaming temp file to " + (tmp / "dir").string());
  EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{"dir"});

  write_file(tmp / "file", "keep");
  auto below_file = atomic_write(tmp / "file/doc.md", "x");
  ASSERT_FALSE(below_file);
  EXPECT_EQ(below_file.error().outermost(), "creating parent directory " + (tmp / "file").string());
  EXPECT_EQ(read_file(tmp / "file"), "keep");

  auto nul = atomic_write(Path(std::string("a\0b", 3)), "x");
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().outermost().rfind("creating parent directory", 0), 0u);
}

TEST(AtomicCreate, NeverReplacesAnExistingFile) {
  TempDir tmp;
  EXPECT_EQ(atomic_create(tmp / "doc.md", "first").value(), CreateResult::Created);
  auto again = atomic_create(tmp / "doc.md", "second");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, CreateResult::NameTaken);
  EXPECT_EQ(read_file(tmp / "doc.md"), "first");
  EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{"doc.md"});
}

// File systems without hard links (FAT, exFAT, many network and FUSE mounts), stood in.
int no_hard_links(const char*, const char*) {
  errno = EPERM;
  return -1;
}
int no_noreplace_rename(const char*, const char*) {
  errno = EINVAL;
  return -1;
}
int failing_link(const char*, const char*) {
  errno = EIO;
  return -1;
}

TEST(AtomicCreate, WithoutHardLinksStillCreatesOnlyNewNames) {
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
    std::filesystem::create_symlink("nowhere", tmp / "new/link.md");
    EXPECT_EQ(atomic_create(tmp / "new/link.md", "other", f.ops).value(), CreateResult::NameTaken) << f.fs;
    EXPECT_TRUE(std::filesystem::is_symlink(tmp / "new/link.md")) << f.fs;
    EXPECT_EQ(entries(tmp / "new"), (std::vector<std::string>{"doc.md", "link.md"})) << f.fs;
  }
  // any other failure of the link keeps the write's own text and leaves nothing
  TempDir tmp;
  auto r = atomic_create(tmp / "doc.md", "content", {.link = failing_link});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost(), "renaming temp file to " + (tmp / "doc.md").string());
  EXPECT_TRUE(entries(tmp.path()).empty());
}

TEST(ReadFile, DirectoriesAndNulPathsAreErrors) {
  TempDir tmp;
  EXPECT_FALSE(tevo_core::read_file(tmp.path()));
  EXPECT_FALSE(tevo_core::read_file(Path(std::string("x\0y", 3))));
  write_file(tmp / "bad", "\xC3");
  EXPECT_TRUE(tevo_core::read_file(tmp / "bad"));
  EXPECT_FALSE(read_text_file(tmp / "bad"));
}

TEST(ReadRegularFile, RefusesFifosAndDevicesWithoutBlocking) {
  TempDir tmp;
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
  struct Case {
    Path path;
    std::string error;
  } cases[] = {
      {tmp / "fifo", kNotRegularFile},
      {"/dev/zero", kNotRegularFile},
      {tmp.path(), "Is a directory"},
      {tmp / "missing", "No such file or directory"},
  };
  for (const auto& c : cases) {
    auto r = read_regular_file(c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().outermost(), c.error) << c.path;
  }
  write_file(tmp / "doc", "text\n");
  EXPECT_EQ(read_regular_text_file(tmp / "doc").value(), "text\n");
  write_file(tmp / "bad", "\xC3");
  EXPECT_FALSE(read_regular_text_file(tmp / "bad"));
}

TEST(JsonlLog, AppendsCompactLinesCreatingDirectories) {
  TempDir tmp;
  ExecutionEntry e;
  e.tool = "t";
  e.command = "c";
  e.args = {"a \"quoted\" \\ arg"};
  e.exit_code = -1;
  e.duration_ms = 12;
  e.timestamp = SysNanos{} + std::chrono::hours(24 * 365);
  Path log = tmp / "x/y/execution.jsonl";
  ASSERT_TRUE(log_to_jsonl(e, log));
  e.tool_version = "0.1.0";
  e.output_path = "out.md";
  e.dry_run = true;
  ASSERT_TRUE(log_to_jsonl(e, log));
  EXPECT_EQ(read_file(log),
            "{\"tool\":\"t\",\"command\":\"c\",\"args\":[\"a \\\"quoted\\\" \\\\ arg\"],\"exit_code\":-1,"
            "\"duration_ms\":12,\"timestamp\":\"1971-01-01T00:00:00Z\",\"tool_version\":null,"
            "\"output_path\":null,\"dry_run\":false}\n"
            "{\"tool\":\"t\",\"command\":\"c\",\"args\":[\"a \\\"quoted\\\" \\\\ arg\"],\"exit_code\":-1,"
            "\"duration_ms\":12,\"timestamp\":\"1971-01-01T00:00:00Z\",\"tool_version\":\"0.1.0\","
            "\"output_path\":\"out.md\",\"dry_run\":true}\n");
  write_file(tmp / "plain", "");
  auto r = log_to_jsonl(e, tmp / "plain/execution.jsonl");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost(), "creating log directory " + (tmp / "plain").string());
}

}  // namespace
}  // namespace tevo_core

#include "tevo_core/jsonl_log.h"

#include "testing/testing.h"
#include "tevo_core/files.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tevo_core {
namespace {

// Lowers the process's file size limit for its lifetime, so that a write past it
// comes back short (or fails) as it would on a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lower = saved_;
    lower.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lower);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit saved_{};
  void (*old_handler_)(int) = SIG_DFL;
};

TEST(JsonlLog, AFailedOrShortAppendLeavesTheFileAtALineEnd) {
  const std::string first = R"({"tool":"a"})";
  const std::string line = R"({"tool":"b","args":["a long enough line"]})";
  const std::size_t before = first.size() + 1;
  // The limit at the file's size (nothing written), one byte and one byte short of
  // the whole line past it (a short write).
  for (std::size_t room : {std::size_t{0}, std::size_t{1}, line.size()}) {
    tevo_testing::TempDir tmp;
    const Path log = tmp / "logs/execution.jsonl";
    ASSERT_TRUE(append_jsonl_line(first, log));
    Result<void> r;
    {
      FileSizeLimit limit(before + room);
      r = append_jsonl_line(line, log);
    }
    ASSERT_FALSE(r) << room;
    EXPECT_EQ(r.error().outermost(), "writing to JSONL log") << room;
    EXPECT_EQ(tevo_testing::read_file(log), first + "\n") << room;
    // The next run's line stands on its own.
    ASSERT_TRUE(append_jsonl_line(line, log)) << room;
    EXPECT_EQ(tevo_testing::read_file(log), first + "\n" + line + "\n") << room;
  }
}

// Whoever holds the log's lock (any account that can read the file can take it) is
// waited out briefly: the line goes in without the lock, and a short one is then not
// cut back, since another run's line may already stand after it.
TEST(JsonlLog, ALockHeldElsewhereIsWaitedForBriefly) {
  tevo_testing::TempDir tmp;
  const Path log = tmp / "execution.jsonl";
  const std::string first = R"({"tool":"a"})";
  const std::string line = R"({"tool":"b","args":["a long enough line"]})";
  ASSERT_TRUE(append_jsonl_line(first, log));
  const int holder = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  ASSERT_TRUE(append_jsonl_line(line, log));
  EXPECT_EQ(tevo_testing::read_file(log), first + "\n" + line + "\n");
  Result<void> r;
  {
    FileSizeLimit limit(first.size() + 1 + line.size() + 1 + 5);
    r = append_jsonl_line(line, log);
  }
  ASSERT_FALSE(r);
  EXPECT_EQ(tevo_testing::read_file(log), first + "\n" + line + "\n" + line.substr(0, 5));
  ::close(holder);
}

TEST(JsonlLog, AppendsCompactLinesCreatingDirectories) {
  tevo_testing::TempDir tmp;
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
  EXPECT_EQ(tevo_testing::read_file(log),
            "{\"tool\":\"t\",\"command\":\"c\",\"args\":[\"a \\\"quoted\\\" \\\\ arg\"],\"exit_code\":-1,"
            "\"duration_ms\":12,\"timestamp\":\"1971-01-01T00:00:00Z\",\"tool_version\":null,"
            "\"output_path\":null,\"dry_run\":false}\n"
            "{\"tool\":\"t\",\"command\":\"c\",\"args\":[\"a \\\"quoted\\\" \\\\ arg\"],\"exit_code\":-1,"
            "\"duration_ms\":12,\"timestamp\":\"1971-01-01T00:00:00Z\",\"tool_version\":\"0.1.0\","
            "\"output_path\":\"out.md\",\"dry_run\":true}\n");
  tevo_testing::write_file(tmp / "plain", "");
  auto r = log_to_jsonl(e, tmp / "plain/execution.jsonl");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost(), "creating log directory " + (tmp / "plain").string());
}

// A planted link, a FIFO (with or without a reader) or a folder at the log's path
// takes no line and blocks nothing: the append fails at once with one cause.
TEST(JsonlLog, OnlyARegularFileTakesTheLine) {
  const struct {
    const char* what;
    std::function<void(const Path& dir, const Path& log)> plant;
  } cases[] = {
      {"a link to a file", [](const Path& dir, const Path& log) { ::symlink((dir / "victim").c_str(), log.c_str()); }},
      {"a dangling link", [](const Path& dir, const Path& log) { ::symlink((dir / "nothing").c_str(), log.c_str()); }},
      {"a FIFO", [](const Path&, const Path& log) { ::mkfifo(log.c_str(), 0644); }},
      {"a folder", [](const Path&, const Path& log) { ::mkdir(log.c_str(), 0755); }},
  };
  for (const auto& c : cases) {
    tevo_testing::TempDir tmp;
    tevo_testing::write_file(tmp / "victim", "keep\n");
    const Path log = tmp / "execution.jsonl";
    c.plant(tmp.path(), log);
    auto r = append_jsonl_line("{}", log);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().outermost(), "opening log file " + log.string()) << c.what;
    EXPECT_EQ(r.error().msgs.front(), kNotRegularFile) << c.what;
    EXPECT_EQ(tevo_testing::read_file(tmp / "victim"), "keep\n") << c.what;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(tmp / "nothing"))) << c.what;
  }
  // a FIFO that someone reads opens, and still takes nothing
  tevo_testing::TempDir tmp;
  const Path log = tmp / "execution.jsonl";
  ASSERT_EQ(::mkfifo(log.c_str(), 0644), 0);
  const int reader = ::open(log.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  auto r = append_jsonl_line("{}", log);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().msgs.front(), kNotRegularFile);
  char byte;
  EXPECT_LE(::read(reader, &byte, 1), 0);
  ::close(reader);
}

}  // namespace
}  // namespace tevo_core

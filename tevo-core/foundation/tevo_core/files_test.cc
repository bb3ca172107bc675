/*
 * Checks the whole-file readers in files.h against real files, a directory, a FIFO and a device.
 * These are read_file, read_text_file, read_regular_file and read_regular_text_file. A read that
 * should fail is checked by its outermost error text. A byte that is not UTF-8 passes as bytes but
 * not as text.
 */
#include "tevo_core/files.h"

#include "testing/testing.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tevo_core {
namespace {

using tevo_testing::read_file;
using tevo_testing::TempDir;
using tevo_testing::write_file;

TEST(ReadFile, DirectoriesAndNulPathsAreErrors) {
  TempDir tmp;
  EXPECT_FALSE(tevo_core::read_file(tmp.path()));
  EXPECT_FALSE(tevo_core::read_file(Path(std::string("x\0y", 3))));
  // A lone 0xC3 byte starts a two-byte UTF-8 sequence with nothing after it, so the file is valid
  // bytes and invalid text.
  write_file(tmp / "bad", "\xC3");
  EXPECT_TRUE(tevo_core::read_file(tmp / "bad"));
  EXPECT_FALSE(read_text_file(tmp / "bad"));
}

TEST(ReadRegularFile, RefusesFifosAndDevicesWithoutBlocking) {
  TempDir tmp;
  // The FIFO has no writer, so a blocking open would hang the test; it must be refused by
  // read_regular_file.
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
    // Each case compares only the outermost message; the errno texts are the system's strerror
    // wording.
    EXPECT_EQ(r.error().outermost(), c.error) << c.path;
  }
  write_file(tmp / "doc", "text\n");
  EXPECT_EQ(read_regular_text_file(tmp / "doc").value(), "text\n");
  write_file(tmp / "bad", "\xC3");
  EXPECT_FALSE(read_regular_text_file(tmp / "bad"));
}

}  // namespace
}  // namespace tevo_core

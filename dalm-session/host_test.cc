/*
 * Tests location_code's lookup order and how host_name reads a hostname file, including empty and
 * non-regular files.
 */
#include "host.h"

#include "testing/testing.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace dalm_session {
namespace {

using tevo_testing::TempDir;
using tevo_testing::write_file;

TEST(Location, ConfiguredMapThenBuiltinTableThenQuestionMark) {
  EXPECT_EQ(location_code("tevo-work", {}), "W");
  EXPECT_EQ(location_code("tevo-home", {}), "H");
  EXPECT_EQ(location_code("tevo-work", {{"tevo-work", "X"}}), "X");
  // Matching is exact, so an upper-case spelling of a built-in name finds nothing.
  EXPECT_EQ(location_code("TEVO-WORK", {}), "?");
  TempDir tmp;
  write_file(tmp / "hostname", "box\n");
  EXPECT_EQ(host_name(tmp / "hostname"), "box");
  write_file(tmp / "empty", "");
  // An empty regular file still counts: its trimmed text wins over the HOSTNAME fallback.
  EXPECT_EQ(host_name(tmp / "empty"), "");
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);  // not read: it would wait for a writer
  // The FIFO falls through to the same fallback as a missing file.
  EXPECT_EQ(host_name(tmp / "fifo"), host_name(tmp / "missing"));
}

}  // namespace
}  // namespace dalm_session

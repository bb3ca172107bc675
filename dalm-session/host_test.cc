#include "host.h"

#include "testing/testing.h"

#include <gtest/gtest.h>

namespace dalm_session {
namespace {

using tevo_testing::TempDir;
using tevo_testing::write_file;

TEST(Location, ConfiguredMapThenBuiltinTableThenQuestionMark) {
  EXPECT_EQ(location_code("tevo-work", {}), "W");
  EXPECT_EQ(location_code("tevo-home", {}), "H");
  EXPECT_EQ(location_code("tevo-work", {{"tevo-work", "X"}}), "X");
  EXPECT_EQ(location_code("TEVO-WORK", {}), "?");
  TempDir tmp;
  write_file(tmp / "hostname", "box\n");
  EXPECT_EQ(host_name(tmp / "hostname"), "box");
  write_file(tmp / "empty", "");
  EXPECT_EQ(host_name(tmp / "empty"), "");
}

}  // namespace
}  // namespace dalm_session

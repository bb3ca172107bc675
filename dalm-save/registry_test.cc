#include "registry.h"

#include "testing/failing_allocator.h"

#include <gtest/gtest.h>

#include <string>

namespace dalm_save {
namespace {

// A database that cannot be created because memory ran out is said, as one that is there
// and does not open: the save's row is never skipped in silence. Each allocation of the
// creation fails in turn; the database lives in memory, so that no file is there to say
// that a database stands at its path.
TEST(Registry, ADatabaseNotCreatedForWantOfMemoryIsSaid) {
  if (auto why = tevo_testing::failing_allocator_unusable(); !why.empty()) GTEST_SKIP() << why;
  tevo_core::TevoConfig config = tevo_core::TevoConfig::defaults();
  config.db_path = ":memory:";
  testing::internal::CaptureStderr();
  const auto opened = tevo_testing::each_allocation_failing([&] {
    Registry registry(config);
    return registry.db() != nullptr;
  });
  const std::string err = testing::internal::GetCapturedStderr();

  ASSERT_GT(opened.size(), 1u);
  EXPECT_TRUE(opened.back());
  std::size_t unopened = 0;
  for (bool o : opened) unopened += o ? 0 : 1;
  EXPECT_GT(unopened, 0u);
  std::size_t warnings = 0;
  const std::string warning = "warning: registry not updated: ";
  for (std::size_t at = 0; (at = err.find(warning, at)) != std::string::npos; at += warning.size()) ++warnings;
  EXPECT_EQ(warnings, unopened) << err;
  EXPECT_NE(err.find(warning + "Cannot allocate memory\n"), std::string::npos) << err;
}

}  // namespace
}  // namespace dalm_save

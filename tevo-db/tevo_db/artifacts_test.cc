#include "tevo_db/artifacts.h"

#include "testing/testing.h"

#include <gtest/gtest.h>

namespace tevo_db {
namespace {

TEST(RegisteredId, GivesTheIdOnlyWhenARowHoldsIt) {
  tevo_testing::TempDir tmp;
  auto db = TevoDb::open(tmp / "state.db");
  ASSERT_TRUE(db);
  ASSERT_TRUE(register_artifact(*db, "agent", "WO-001", "WO", "docs/WO-001.md"));
  EXPECT_EQ(registered_id(*db, std::string("WO-001")), "WO-001");
  EXPECT_EQ(registered_id(*db, std::string("wo-001")), std::nullopt);  // exact match
  EXPECT_EQ(registered_id(*db, std::nullopt), std::nullopt);
  // a query that fails counts as unknown
  ASSERT_TRUE(db->exec("ALTER TABLE artifact_registry RENAME TO gone"));
  EXPECT_EQ(registered_id(*db, std::string("WO-001")), std::nullopt);
}

}  // namespace
}  // namespace tevo_db

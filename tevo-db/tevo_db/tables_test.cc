/*
 * Checks count_rows on a real database: a working table is counted, a dropped one reads as 0, and
 * any name outside kWorkingTables is refused.
 */
#include "tevo_db/tables.h"

#include "testing/testing.h"

#include <gtest/gtest.h>

namespace tevo_db {
namespace {

TEST(CountRows, CountsAWorkingTableAndRefusesAnyOtherName) {
  tevo_testing::TempDir tmp;
  auto db = TevoDb::open(tmp / "state.db");
  ASSERT_TRUE(db);
  ASSERT_TRUE(
      db->exec("INSERT INTO counters (id, agent_id, date, seq) VALUES ('a', 'a', 'd', 1), ('b', 'b', 'd', 1);"
               "DROP TABLE slot_fill_log"));
  // Two rows were inserted into counters, so the count is 2.
  EXPECT_EQ(count_rows(*db, "counters").value(), 2);
  EXPECT_EQ(count_rows(*db, "slot_fill_log").value(), 0);  // gone in an older schema: no rows
  for (const char* name : {"quality_snapshots", "counters; DROP TABLE counters", ""}) {
    auto n = count_rows(*db, name);
    ASSERT_FALSE(n) << name;
    EXPECT_EQ(n.error().outermost(), std::string("not a working table: ") + name);
  }
  // Counted again after the refusals: the name carrying a DROP statement left counters and its two
  // rows in place.
  EXPECT_EQ(count_rows(*db, "counters").value(), 2);
}

}  // namespace
}  // namespace tevo_db

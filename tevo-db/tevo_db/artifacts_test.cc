#include "tevo_db/artifacts.h"

#include "testing/testing.h"
#include "tevo_db/counters.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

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

// SQLite's allocations limited to `headroom` bytes above what it holds now, as long as
// the guard lives; the limit before is put back after.
class SqliteHeapHeadroom {
 public:
  explicit SqliteHeapHeadroom(sqlite3_int64 headroom)
      : before_(sqlite3_hard_heap_limit64(sqlite3_memory_used() + headroom)) {}
  ~SqliteHeapHeadroom() { sqlite3_hard_heap_limit64(before_); }
  SqliteHeapHeadroom(const SqliteHeapHeadroom&) = delete;
  SqliteHeapHeadroom& operator=(const SqliteHeapHeadroom&) = delete;

 private:
  sqlite3_int64 before_;
};

// SQLite running out of memory is a failure of its own cause, whatever it met it in,
// and none of the reads that answer "none" or leave a row out on a failure answers so:
// with 1 MB of room, a 4 MB row or key is never "no such row" or "no parent"; a small
// lookup still answers.
TEST(RunningOutOfMemory, IsTheReadsFailureNeverNoRowNoParentOrALeftOutRow) {
  tevo_testing::TempDir tmp;
  auto db = TevoDb::open(tmp / "state.db");
  ASSERT_TRUE(db);
  if (sqlite3_memory_used() == 0)
    GTEST_SKIP() << "this SQLite keeps no count of its memory (SQLITE_DEFAULT_MEMSTATUS=0)";
  const std::string big(4u << 20, 'x');
  ASSERT_TRUE(register_artifact(*db, "agent", "big", "wo", "docs/big.md"));
  ASSERT_TRUE(
      db->exec("UPDATE artifact_registry SET title = printf('%.*c', 4194304, 't');"
               "INSERT INTO counters (id, agent_id, date, seq) VALUES ('c' || printf('%.*c', 4194304, 'c'), "
               "'cc', 'd', 1)"));
  auto failure = [](const auto& r) { return r ? std::optional<Error>() : std::optional<Error>(r.error()); };
  const std::vector<std::pair<std::string, std::function<std::optional<Error>()>>> reads = {
      {"find_artifact", [&] { return failure(find_artifact(*db, "big")); }},
      {"registered_id", [&] { return failure(registered_id(*db, big)); }},
      {"counters_like", [&] { return failure(counters_like(*db, "c%")); }},
  };
  SqliteHeapHeadroom limit(1 << 20);
  for (const auto& [name, read] : reads) {
    const auto e = read();
    ASSERT_TRUE(e) << name << " answered";
    EXPECT_TRUE(tevo_core::is_out_of_memory(*e)) << name << ": " << e->chain();
    EXPECT_EQ(e->msgs.front(), "Cannot allocate memory") << name;
  }
  EXPECT_EQ(registered_id(*db, std::string("big")), "big");
  EXPECT_EQ(registered_id(*db, std::string("none")), std::nullopt);
}

}  // namespace
}  // namespace tevo_db

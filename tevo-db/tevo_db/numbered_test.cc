#include "tevo_db/numbered.h"

#include "testing/testing.h"
#include "tevo_db/counters.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace tevo_db {
namespace {

using tevo_core::CreateResult;
using tevo_testing::TempDir;

class Numbered : public ::testing::Test {
 protected:
  TempDir tmp;
  TevoDb db = TevoDb::open(tmp / "state.db").value();
  std::vector<std::uint32_t> tried;  // the numbers `create` was called with

  // A create-only write that finds the names of `taken` taken.
  CreateNumbered taken_names(std::set<std::uint32_t> taken) {
    return [this, taken](std::uint32_t n) -> Result<CreateResult> {
      tried.push_back(n);
      return taken.contains(n) ? CreateResult::NameTaken : CreateResult::Created;
    };
  }

  std::uint32_t peek() { return peek_counter(db, "wo", "250307"); }
};

TEST_F(Numbered, TakenNamesDrawTheNextNumberUpToTheLimit) {
  auto first = create_numbered(db, "wo", "250307", taken_names({}));
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, 1u);

  auto later = create_numbered(db, "wo", "250307", taken_names({2, 3, 5}));
  ASSERT_TRUE(later);
  EXPECT_EQ(*later, 4u);
  EXPECT_EQ(tried, (std::vector<std::uint32_t>{1, 2, 3, 4}));

  // a run that finds 1000 names in a row taken stops there, the counter 1000 further on
  tried.clear();
  std::set<std::uint32_t> all;
  for (std::uint32_t n = 1; n <= 3000; ++n) all.insert(n);
  auto none = create_numbered(db, "wo", "250307", taken_names(all));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().step, NumberedStep::NoFreeName);
  EXPECT_EQ(none.error().error.outermost(), "no free document name after 1000 numbers");
  ASSERT_EQ(tried.size(), 1000u);
  EXPECT_EQ(tried.front(), 5u);
  EXPECT_EQ(tried.back(), 1004u);
  EXPECT_EQ(peek(), 1004u);
  // the last of the 1000 draws may still create the document
  tried.clear();
  all.erase(2004);
  auto last = create_numbered(db, "wo", "250307", taken_names(all));
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, 2004u);
  EXPECT_EQ(tried.size(), 1000u);
}

TEST_F(Numbered, AFailedWriteOrCounterEndsTheDrawingAtOnce) {
  auto write = create_numbered(db, "wo", "250307", [&](std::uint32_t n) -> Result<CreateResult> {
    tried.push_back(n);
    return tevo_core::fail("creating temp file in out");
  });
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().step, NumberedStep::Create);
  EXPECT_EQ(write.error().error.outermost(), "creating temp file in out");
  EXPECT_EQ(tried, std::vector<std::uint32_t>{1});
  EXPECT_EQ(peek(), 1u);

  // the counter at its limit: no number, nothing written
  tried.clear();
  ASSERT_TRUE(db.exec("UPDATE counters SET seq = 4294967295 WHERE id = 'wo_250307'"));
  auto counter = create_numbered(db, "wo", "250307", taken_names({}));
  ASSERT_FALSE(counter);
  EXPECT_EQ(counter.error().step, NumberedStep::Counter);
  EXPECT_EQ(counter.error().error.outermost(), "UPSERT counter with RETURNING");
  EXPECT_TRUE(tried.empty());
}

// A number whose document cannot be placed is not committed: the drawing ends there with
// the counter as it stood, and the next drawing takes the same number.
TEST_F(Numbered, ANumberThatCannotBePlacedIsNotCommitted) {
  ASSERT_TRUE(create_numbered(db, "wo", "250307", taken_names({})));
  auto unplaced = create_numbered(db, "wo", "250307", taken_names({}),
                                  [](std::uint32_t) -> Result<void> { return tevo_core::out_of_memory(); });
  ASSERT_FALSE(unplaced);
  EXPECT_EQ(unplaced.error().step, NumberedStep::Place);
  EXPECT_TRUE(tevo_core::is_out_of_memory(unplaced.error().error));
  EXPECT_EQ(tried, std::vector<std::uint32_t>{1});
  EXPECT_EQ(peek(), 1u);
  auto placed = create_numbered(db, "wo", "250307", taken_names({}), [](std::uint32_t) -> Result<void> { return {}; });
  ASSERT_TRUE(placed);
  EXPECT_EQ(*placed, 2u);
}

}  // namespace
}  // namespace tevo_db

// End-to-end fixture: the built tevo-status on the shared program fixture.
#pragma once

#include "testing/program_fixture.h"
#include "tevo_db/db.h"

#include <string>
#include <vector>

namespace tevo_status {

class StatusE2E : public tevo_testing::ProgramTest {
 protected:
  tevo_testing::Path db_path = state / "state.db";

  tevo_testing::RunResult status(const std::vector<std::string>& args, const tevo_testing::Path& cwd = {}) const {
    return run_program("tevo-status", args, "", cwd);
  }

  // Runs SQL on the database, creating and migrating it first.
  void sql(const std::string& text) const {
    auto db = tevo_db::TevoDb::open(db_path);
    ASSERT_TRUE(db) << db.error().chain();
    auto r = db->exec(text);
    ASSERT_TRUE(r) << r.error().chain() << "\n" << text;
  }

  // The first column of each row of a query, as text (NULL as "NULL").
  std::vector<std::string> column(const std::string& query) const { return rows(query, 1); }
};

}  // namespace tevo_status

// End-to-end fixture: the built tevo-status on the shared program fixture.
#pragma once

#include "testing/program_fixture.h"

#include <string>
#include <vector>

namespace tevo_status {

class StatusE2E : public tevo_testing::ProgramTest {
 protected:
  tevo_testing::Path db_path = state / "state.db";

  tevo_testing::RunResult status(const std::vector<std::string>& args, const tevo_testing::Path& cwd = {}) const {
    return run_program("tevo-status", args, "", cwd);
  }

  // The first column of each row of a query, as text (NULL as "NULL").
  std::vector<std::string> column(const std::string& query) const { return rows(query, 1); }
};

}  // namespace tevo_status

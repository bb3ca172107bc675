// End-to-end fixture: the built tevo-status in a scratch home with its own database.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/testing.h"
#include "tevo_db/db.h"

namespace tevo_status {

class StatusE2E : public ::testing::Test {
 protected:
  tevo_testing::TempDir root;
  tevo_testing::Env env = tevo_testing::clean_env(root.path());
  tevo_testing::Path work = root / "work";
  tevo_testing::Path state = root / "home/.local/state/tevo-tools";
  tevo_testing::Path db_path = state / "state.db";

  void SetUp() override { std::filesystem::create_directories(work); }

  tevo_testing::RunResult status(const std::vector<std::string>& args, const tevo_testing::Path& cwd = {}) {
    return tevo_testing::run(tevo_testing::bin_path("tevo-status"), args, env, "", cwd.empty() ? work : cwd);
  }

  // The outcome of a --json run.
  static nlohmann::json outcome(const tevo_testing::RunResult& r) {
    auto j = nlohmann::json::parse(r.out, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << r.out << r.err;
    return j;
  }

  // Runs SQL on the (created and migrated) database.
  void sql(const std::string& text) {
    auto db = tevo_db::TevoDb::open(db_path);
    ASSERT_TRUE(db) << db.error().chain();
    auto r = db->exec(text);
    ASSERT_TRUE(r) << r.error().chain() << "\n" << text;
  }

  // The first column of each row of a query, as text.
  std::vector<std::string> column(const std::string& query) {
    std::vector<std::string> out;
    auto db = tevo_db::TevoDb::open(db_path);
    if (!db) return out;
    auto stmt = db->prepare(query);
    if (!stmt) return out;
    while (true) {
      auto more = stmt->step();
      if (!more || !*more) break;
      auto t = stmt->column_opt_text(0);
      out.push_back(t && *t ? **t : "NULL");
    }
    return out;
  }
};

}  // namespace tevo_status

// End-to-end fixture of the stock document programs: the built program in a scratch
// home with the example templates and stock data files.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/testing.h"
#include "tevo_core/clock.h"
#include "tevo_db/db.h"

namespace kivo_stock {

// Each test gets its own temporary root: a work folder the program runs in, a state folder under
// the scratch home where the database and execution log land, and the shipped examples.
class StockE2E : public ::testing::Test {
 protected:
  tevo_testing::TempDir root;
  // Built from root's path and shared by every run of the test; tests may change entries before
  // running a program.
  tevo_testing::Env env = tevo_testing::clean_env(root.path());
  tevo_testing::Path work = root / "work";
  tevo_testing::Path state = root / "home/.local/state/tevo-tools";
  tevo_testing::Path examples = TEVO_EXAMPLES;

  void SetUp() override {
    std::filesystem::create_directories(work);
    // Points template lookup at the shipped examples; tests that need other templates overwrite
    // this variable.
    env["TEVO_TEMPLATES_DIR"] = (examples / "templates").string();
  }

  tevo_testing::RunResult run(const std::string& program, const std::vector<std::string>& args) const {
    // Runs the built program with the current env, using the work folder as its working directory.
    return tevo_testing::run(tevo_testing::bin_path(program), args, env, "", work);
  }

  // A shipped stock data file.
  std::string data(const char* name) const { return (examples / "stock" / name).string(); }

  // The outcome of a --json run.
  static nlohmann::json outcome(const tevo_testing::RunResult& r) {
    // Parsing without exceptions turns bad output into a discarded value, so the expectation fails
    // and shows stdout and stderr instead of throwing.
    auto j = nlohmann::json::parse(r.out, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << r.out << r.err;
    return j;
  }

  std::vector<nlohmann::json> jsonl() const {
    std::vector<nlohmann::json> lines;
    // Each line of the execution log is parsed as one JSON record, in file order.
    const std::string text = tevo_testing::read_file(state / "logs/execution.jsonl");
    std::size_t pos = 0;
    while (pos < text.size()) {
      const std::size_t nl = text.find('\n', pos);
      lines.push_back(nlohmann::json::parse(text.substr(pos, nl - pos)));
      pos = nl + 1;
    }
    return lines;
  }

  bool db_exists() const { return std::filesystem::exists(state / "state.db"); }

  // The rows of a query as tab-joined columns (NULL as "NULL").
  std::vector<std::string> rows(const std::string& sql, int cols) const {
    std::vector<std::string> out;
    auto db = tevo_db::TevoDb::open(state / "state.db");
    EXPECT_TRUE(db);
    if (!db) return out;
    auto stmt = db->prepare(sql);
    EXPECT_TRUE(stmt) << sql;
    if (!stmt) return out;
    while (true) {
      auto more = stmt->step();
      // Stops on a failed step as well as after the last row.
      if (!more || !*more) break;
      std::string row;
      for (int c = 0; c < cols; ++c) {
        if (c) row += '\t';
        // Each column is tried as text first, then as a 64-bit integer, and a column that yields
        // neither is written as NULL; for example, a dry_run of 0 comes out as "0".
        if (auto t = stmt->column_opt_text(c); t && *t) {
          row += **t;
        } else if (auto i = stmt->column_opt_int64(c); i && *i) {
          row += std::to_string(**i);
        } else {
          row += "NULL";
        }
      }
      out.push_back(row);
    }
    return out;
  }

  // Every file below `dir`, relative to it, sorted.
  static std::vector<std::string> files_below(const tevo_testing::Path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    // A missing or unreadable dir stops the walk through ec instead of throwing, and the result
    // holds what was gathered so far.
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      if (it->is_regular_file()) out.push_back(std::filesystem::relative(it->path(), dir).string());
    std::sort(out.begin(), out.end());
    return out;
  }

  // Today's operational date in the form that tests compare against a rendered ${date}.
  static std::string today() { return tevo_core::format_ymd(tevo_core::operational_date()); }
};

}  // namespace kivo_stock

// The stock document programs' tests (kivo-journal's, kivo-snapshot's) on the shared
// program fixture, with the example templates and stock data files (TEVO_EXAMPLES).
#pragma once

#include "testing/program_fixture.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace kivo_stock {

class StockE2E : public tevo_testing::ProgramTest {
 protected:
  tevo_testing::Path examples = TEVO_EXAMPLES;

  StockE2E() { env["TEVO_TEMPLATES_DIR"] = (examples / "templates").string(); }

  // A shipped stock data file.
  std::string data(const char* name) const { return (examples / "stock" / name).string(); }

  // Every file below `dir`, relative to it, sorted.
  static std::vector<std::string> files_below(const tevo_testing::Path& dir) {
    std::vector<std::string> out;
    for (const auto& [name, bytes] : tevo_testing::files_below(dir)) out.push_back(name);
    return out;
  }
};

}  // namespace kivo_stock

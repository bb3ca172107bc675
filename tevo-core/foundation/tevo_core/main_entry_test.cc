#include "tevo_core/main_entry.h"

#include "testing/program_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tevo_core {
namespace {

using tevo_testing::CountFrom;
using tevo_testing::FailingAllocation;

// Every program with a command line that writes (a document, the database, the log)
// when it runs, the line it ends with when memory runs out outside every step's failure
// path, and its code.
struct ProgramCase {
  std::string program;
  std::vector<std::string> words;
  std::string line;
  int code;
};

const std::vector<ProgramCase>& programs() {
  static const std::vector<ProgramCase> cases = {
      {"dalm-session", {"--env", "CC"}, "error: Cannot allocate memory\n", 10},
      {"dalm-init", {"wo", "--title", "x", "--target", "y"}, "error: Cannot allocate memory\n", 1},
      {"dalm-fill", {"d.md", "--slot", "s", "v"}, "error: Cannot allocate memory\n", 10},
      {"dalm-save", {"--from", "r.json"}, "error: Cannot allocate memory\n", 1},
      {"dalm-close",
       {"--artifact-path", "d.md", "--terminal-kind", "blocked", "--summary", "s", "--blocker-reason", "r"},
       "error: Cannot allocate memory\n",
       1},
      {"tevo-gate", {"save", "--from", "r.json"}, "error: Cannot allocate memory\n", 1},
      {"tevo-status", {"health", "--json"}, "error: Cannot allocate memory\n", 10},
      {"tevo-lint", {"db"}, "error: Cannot allocate memory\n", 10},
      {"kivo-fetch", {"price", "--ticker", "005930", "--dry-run"}, "Error: Cannot allocate memory\n", 10},
      {"kivo-journal",
       {"--ticker", "005930", "--name", "X", "--data-file", "d.json"},
       "error: Cannot allocate memory\n",
       1},
      {"kivo-snapshot",
       {"--ticker", "005930", "--data-file", "d.json", "--json"},
       "error: Cannot allocate memory\n",
       1},
  };
  return cases;
}

// A work folder holding what the command lines read: a document with an empty slot, a
// save request and a stock data file.
class ProgramEntry : public tevo_testing::ProgramTest {
 protected:
  ProgramEntry() {
    tevo_testing::write_file(work / "d.md", "# D\n{{AGENT:s}}\n");
    tevo_testing::write_file(work / "r.json", "{}");
    tevo_testing::write_file(work / "d.json", R"({"ticker": "005930", "name": "N", "price": 1})");
  }

  // Runs every program with `fail` and expects its line and code and nothing else:
  // nothing on standard output and not a file written below the scratch root.
  void expect_every_program_ends_so(const FailingAllocation& fail, const std::string& what) const {
    const auto before = tevo_testing::files_below(root.path(), true);
    for (const auto& c : programs()) {
      auto r = run_program_with_failing_allocation(fail, c.program, c.words);
      EXPECT_EQ(r.exit_code, c.code) << c.program << " " << what << "\n" << r.err;
      EXPECT_EQ(r.err, c.line) << c.program << " " << what;
      EXPECT_EQ(r.out, "") << c.program << " " << what;
      EXPECT_EQ(tevo_testing::files_below(root.path(), true), before) << c.program << " " << what;
    }
  }
};

// Before main the libraries build objects of their own (the command-line library's
// validators), where no step can fail: the terminate handler installed ahead of them
// ends the program with its line and code, whether the std::bad_alloc could be thrown
// (one allocation failing) or not even the exception could be allocated (every one
// failing from the first on: the runtime's emergency reserve is built after them).
TEST_F(ProgramEntry, RunningOutOfMemoryBeforeMainEndsWithTheProgramsLineAndCode) {
  if (auto why = tevo_testing::failing_allocation_unusable(); !why.empty()) GTEST_SKIP() << why;
  expect_every_program_ends_so({.nth = 1}, "with a std::bad_alloc");
  expect_every_program_ends_so({.nth = 1, .and_after = true}, "without an exception");
}

// In main, a std::bad_alloc that no step turns into its failure (here: while the run
// begins and its command line is parsed) reaches the shared entry, which ends the
// program the same way, also when every allocation from main on fails.
TEST_F(ProgramEntry, RunningOutOfMemoryOutsideEveryStepEndsWithTheProgramsLineAndCode) {
  if (auto why = tevo_testing::failing_allocation_unusable(); !why.empty()) GTEST_SKIP() << why;
  for (unsigned long nth : {1ul, 2ul, 20ul, 60ul})
    expect_every_program_ends_so({.nth = nth, .from = CountFrom::Main}, "at allocation " + std::to_string(nth));
  expect_every_program_ends_so({.nth = 1, .from = CountFrom::Main, .and_after = true}, "at every allocation");
}

}  // namespace
}  // namespace tevo_core

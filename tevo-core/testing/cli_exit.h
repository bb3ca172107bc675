// The exit code a program's command line parser gives for a word list.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tevo_testing {

// Runs `parse` (a program's parse_cli) on `words` with both streams captured and
// swallowed; returns what it returned.
template <class Parse>
auto quiet_parse(Parse&& parse, const std::vector<std::string>& words) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  auto cli = parse(words);
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  return cli;
}

// The code `parse` stopped with on `words` (0 help/version, 2 usage), or -1 when it parsed.
template <class Parse>
int parse_exit_code(Parse&& parse, const std::vector<std::string>& words) {
  auto cli = quiet_parse(parse, words);
  return cli ? -1 : cli.error();
}

// One row of a command-line table: the words, and the code parse_exit_code gives for them.
struct ExitCase {
  std::vector<std::string> words;
  int code;  // -1: parsed
};

// Expects each row's code from `parse`, naming the words of a row that fails.
template <class Parse>
void expect_exit_codes(Parse&& parse, const std::vector<ExitCase>& cases) {
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& w : c.words) shown += w + " ";
    EXPECT_EQ(parse_exit_code(parse, c.words), c.code) << shown;
  }
}

}  // namespace tevo_testing

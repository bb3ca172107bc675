#include "tevo_core/finish.h"

#include "testing/testing.h"
#include "tevo_core/exit_codes.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tevo_core {
namespace {

struct Printed {
  int code;
  std::string out;
  std::string err;
};

Printed capture(const std::function<int()>& f) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int code = f();
  std::string out = testing::internal::GetCapturedStdout();
  return {code, std::move(out), testing::internal::GetCapturedStderr()};
}

Result<void> failure(std::string inner, std::optional<std::string> outer = std::nullopt) {
  Error e(std::move(inner));
  if (outer) e.context(*outer);
  return std::unexpected(std::move(e));
}

// The exit-1 programs print "error: {}" only for a message without ": " and never
// under --json: a message with ": " or a JSON outcome has already told the cause.
TEST(ExitAfterErrorLine, TheErrorLineOnlyWhereTheOutcomeHasNotToldTheCause) {
  const struct {
    const char* what;
    Result<void> result;
    bool json;
    Printed printed;
  } cases[] = {
      {"success", {}, false, {0, "", ""}},
      {"a plain message", failure("no such template"), false, {1, "", "error: no such template\n"}},
      {"the outermost message", failure("inner: cause", "step failed"), false, {1, "", "error: step failed\n"}},
      {"a message with a colon and a blank", failure("config error: bad"), false, {1, "", ""}},
      {"under --json", failure("no such template"), true, {1, "", ""}},
  };
  for (const auto& c : cases) {
    const Printed p = capture([&] { return exit_after_error_line(c.result, c.json); });
    EXPECT_EQ(p.code, c.printed.code) << c.what;
    EXPECT_EQ(p.out, c.printed.out) << c.what;
    EXPECT_EQ(p.err, c.printed.err) << c.what;
  }
}

TEST(ExitPolicies, FailedOutcomeAndTheWholeChain) {
  const CommonArgs text;
  Printed p = capture([&] { return exit_with_failed_outcome(failure("inner", "DB error"), "tool", text); });
  EXPECT_EQ(p.code, kExitFailedOutcome);
  EXPECT_EQ(p.out, "DB error\n");
  EXPECT_EQ(capture([&] { return exit_with_failed_outcome({}, "tool", text); }).code, kExitOk);

  p = capture([] { return exit_after_error_chain(Result<int>(std::unexpected(Error("inner").context("outer")))); });
  EXPECT_EQ(p.code, kExitFailedOutcome);
  EXPECT_EQ(p.err, "Error: outer: inner\n");
  EXPECT_EQ(capture([] { return exit_after_error_chain(Result<int>(3)); }).code, 3);
}

// Standard output on a full device: a run that would have ended with 0 says so on
// standard error and ends with its program's failure code, one program of each exit
// table; other codes and the parser's help stay.
TEST(ExitPolicies, AnOutcomeThatCannotBeWrittenIsAFailure) {
  const struct {
    const char* program;
    std::vector<std::string> words;
    int code;
    const char* err;
  } cases[] = {
      {"dalm-session", {"--env", "cc"}, 10, "cannot write the outcome to standard output\n"},
      {"dalm-session", {"--env", "cc", "--json"}, 10, "cannot write the outcome to standard output\n"},
      {"dalm-fill", {"d.md", "--list-empty"}, 10, "cannot write the outcome to standard output\n"},
      {"dalm-init",
       {"--explain", "wo", "--title", "t", "--target", "p"},
       1,
       "cannot write the outcome to standard output\n"},
      {"tevo-status", {"summary"}, 10, "cannot write the outcome to standard output\n"},
      {"tevo-lint", {"artifact", "d.md"}, 10, "cannot write the outcome to standard output\n"},
      {"tevo-lint",
       {"artifact", "empty.md"},
       2,
       "warning: 1 legacy slot(s) without envelope wrapper \xE2\x80\x94 run dalm-fill expand to migrate\n"},
      {"kivo-fetch",
       {"--explain", "price", "--ticker", "005930"},
       10,
       "Error: cannot write the outcome to standard output\n"},
      {"dalm-session", {"--help"}, 0, ""},
  };
  tevo_testing::TempDir dir;
  const auto env = tevo_testing::clean_env(dir.path());
  tevo_testing::write_file(dir / "d.md", "# D\n");
  tevo_testing::write_file(dir / "empty.md", "# D\n{{AGENT:s}}\n");
  tevo_testing::write_file(dir / "templates/wo.toml", "[meta]\ntemplate_name = \"wo\"\nschema_version = \"1\"\n");
  tevo_testing::write_file(dir / "templates/wo.body.md", "# ${title}\n");
  for (const auto& c : cases) {
    std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" > /dev/full",
                                     tevo_testing::bin_path(c.program).string()};
    args.insert(args.end(), c.words.begin(), c.words.end());
    auto r = tevo_testing::run("/bin/sh", args, env, "", dir.path());
    EXPECT_EQ(r.exit_code, c.code) << c.program << " " << c.words.front() << ": " << r.err;
    EXPECT_EQ(r.err, c.err) << c.program << " " << c.words.front();
  }
  // a reader that went away is no failure
  auto r = tevo_testing::run("/bin/bash",
                             {"-c", "\"$0\" \"$@\" | : ; exit ${PIPESTATUS[0]}",
                              tevo_testing::bin_path("dalm-session").string(), "--env", "cc"},
                             env, "", dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

TEST(FailedOutcome, PrintsTheSummaryAndReturnsTheMessage) {
  const CommonArgs text;
  std::optional<Error> error;
  Printed p = capture([&] {
    error = failed_outcome("tool", "save denied by gate", "denied", text).error();
    return 0;
  });
  EXPECT_EQ(p.out, "save denied by gate\n");
  EXPECT_EQ(error->outermost(), "denied");

  p = capture([&] {
    error = config_failed("tool", Error("bad").context("parsing config TOML from x"), text).error();
    return 0;
  });
  EXPECT_EQ(p.out, "config error: parsing config TOML from x\n");
  EXPECT_EQ(error->outermost(), "parsing config TOML from x");
}

}  // namespace
}  // namespace tevo_core

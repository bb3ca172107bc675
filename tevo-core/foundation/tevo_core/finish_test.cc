#include "tevo_core/finish.h"

#include "testing/fresh_output.h"
#include "testing/testing.h"
#include "tevo_core/exit_codes.h"
#include "tevo_core/standard_output.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace tevo_core {
namespace {

// The exit policies read what the standard output writer remembers of the process.
using ExitAfterErrorLine = tevo_testing::FreshStandardOutput;
using FailedOutcome = tevo_testing::FreshStandardOutput;

// The exit policies in this process, and the programs run with their standard output
// on a full device, in a folder holding a document without slots, one with an empty
// slot, the "wo" template and a save request whose template is absent.
class ExitPolicies : public tevo_testing::FreshStandardOutput {
 protected:
  tevo_testing::TempDir dir;
  tevo_testing::Env env = tevo_testing::clean_env(dir.path());

  ExitPolicies() {
    tevo_testing::write_file(dir / "d.md", "# D\n");
    tevo_testing::write_file(dir / "empty.md", "# D\n{{AGENT:s}}\n");
    tevo_testing::write_file(dir / "templates/wo.toml", "[meta]\ntemplate_name = \"wo\"\nschema_version = \"1\"\n");
    tevo_testing::write_file(dir / "templates/wo.body.md", "# ${title}\n");
    tevo_testing::write_file(dir / "absent.json", save_request("absent"));
  }

  // A save of docs/d.md through `template_`.
  static std::string save_request(const std::string& template_) {
    return R"({"mode": "structured", "doc_type": "wo", "title": "T", "output_path": "docs/d.md", "template": ")" +
           template_ +
           R"(", "fields": {}, "slots": {}, "provenance": {"agent_id": "CC-1", "session_id": )"
           R"("11111111-2222-4333-8444-555555555555"}, "intent": {"save_mode": "create", "terminal_kind": "none"}, )"
           R"("constraints": {"allow_overwrite": false}})";
  }

  // The built `program` with `words` in the folder.
  tevo_testing::RunResult run(const std::string& program, const std::vector<std::string>& words) const {
    return tevo_testing::run(tevo_testing::bin_path(program), words, env, "", dir.path());
  }

  // The same with its standard output on /dev/full.
  tevo_testing::RunResult to_full_device(const std::string& program, const std::vector<std::string>& words) const {
    std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" > /dev/full", tevo_testing::bin_path(program).string()};
    args.insert(args.end(), words.begin(), words.end());
    return tevo_testing::run("/bin/sh", args, env, "", dir.path());
  }
};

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
TEST_F(ExitAfterErrorLine, TheErrorLineOnlyWhereTheOutcomeHasNotToldTheCause) {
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

TEST_F(ExitPolicies, FailedOutcomeAndTheWholeChain) {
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

// In this process, with standard output on a full device: each failing road tells the
// lost outcome first, then its own line, and keeps its code.
TEST_F(ExitPolicies, ALostOutcomeIsToldBeforeTheErrorLine) {
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0) << "/dev/full";
  std::fflush(stdout);  // the test's own lines stay out of it
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(full, STDOUT_FILENO);
  ::close(full);
  const CommonArgs text;
  const Result<void> unplain = failure("no such template");
  testing::internal::CaptureStderr();
  write_standard_output("an outcome\n");
  const int line = exit_after_error_line(unplain, false);
  const int printed = exit_with_failed_outcome(unplain, "tool", text);
  const int chain = exit_after_error_chain(Result<int>(std::unexpected(Error("inner").context("outer"))));
  const std::string err = testing::internal::GetCapturedStderr();
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  EXPECT_EQ(line, kExitError);
  EXPECT_EQ(printed, kExitFailedOutcome);
  EXPECT_EQ(chain, kExitFailedOutcome);
  EXPECT_EQ(err,
            "cannot write the outcome to standard output\n"
            "error: no such template\n"
            "cannot write the outcome to standard output\n"
            "Error: cannot write the outcome to standard output\n"
            "Error: outer: inner\n");
}

struct FullDeviceCase {
  const char* program;
  std::vector<std::string> words;
  int code;
  std::string err;
};

constexpr const char* kLost = "cannot write the outcome to standard output\n";

// A run that would have ended with 0 says so on standard error and ends with its
// program's failure code, one program of each exit table; the parser's help stays.
TEST_F(ExitPolicies, AnOutcomeThatCannotBeWrittenIsAFailure) {
  const FullDeviceCase cases[] = {
      {"dalm-session", {"--env", "cc"}, 10, kLost},
      {"dalm-session", {"--env", "cc", "--json"}, 10, kLost},
      {"dalm-fill", {"d.md", "--list-empty"}, 10, kLost},
      {"dalm-init", {"--explain", "wo", "--title", "t", "--target", "p"}, 1, kLost},
      {"tevo-status", {"summary"}, 10, kLost},
      {"tevo-lint", {"artifact", "d.md"}, 10, kLost},
      {"kivo-fetch", {"--explain", "price", "--ticker", "005930"}, 10, std::string("Error: ") + kLost},
      {"dalm-session", {"--help"}, 0, ""},
  };
  for (const auto& c : cases) {
    auto r = to_full_device(c.program, c.words);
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

// A failed outcome that cannot be written is told too, before any "error: {}" line,
// and the run keeps its code.
TEST_F(ExitPolicies, AFailedOutcomeThatCannotBeWrittenIsToldAndKeepsItsCode) {
  tevo_testing::write_file(dir / "saved.json", save_request("wo"));
  const auto saved = run("dalm-save", {"--from", "saved.json"});
  ASSERT_EQ(saved.exit_code, 0) << saved.err;
  const FullDeviceCase cases[] = {
      {"tevo-lint",
       {"artifact", "empty.md"},
       2,
       std::string(
           "warning: 1 legacy slot(s) without envelope wrapper \xE2\x80\x94 run dalm-fill expand to migrate\n") +
           kLost},
      {"tevo-lint", {"artifact", "missing.md"}, 3, kLost},
      {"tevo-status", {"artifact", "WO-404"}, 4, kLost},
      {"tevo-status", {"artifact", "WO-404", "--json"}, 4, kLost},
      {"dalm-save", {"--from", "absent.json"}, 1, std::string(kLost) + "error: save denied by gate\n"},
      {"dalm-save", {"--from", "absent.json", "--json"}, 1, kLost},
      {"dalm-close", {"--artifact-id", "d", "--terminal-kind", "done", "--summary="}, 1, kLost},
      {"dalm-fill", {"missing.md", "--slot", "a", "b"}, 10, kLost},
      {"dalm-init", {"render", "absent", "--output", "o.md"}, 1, kLost},
      {"kivo-fetch", {"price", "--ticker", "005930"}, 10, std::string("Error: ") + kLost},  // no key
  };
  for (const auto& c : cases) {
    auto r = to_full_device(c.program, c.words);
    EXPECT_EQ(r.exit_code, c.code) << c.program << " " << c.words.front() << ": " << r.err;
    EXPECT_EQ(r.err, c.err) << c.program << " " << c.words.front();
  }
}

TEST_F(FailedOutcome, PrintsTheSummaryAndReturnsTheMessage) {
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

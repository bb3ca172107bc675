/*
 * Exercises the shared command-line layer: parse_or_exit's exit codes for usage errors, help and
 * version, common flags given on both sides of a subcommand, the help subcommand, attached values,
 * and parse_u32_decimal. Most tests build a small app in process through parse_common, which
 * captures standard output and error so the parser's messages stay out of the test log. One test
 * instead runs the built programs as children in a temporary directory with a clean environment
 * and compares their exact exit code, output and error text.
 */
#include "tevo_core/cli.h"

#include "testing/testing.h"

#include <CLI/CLI.hpp>
#include <gtest/gtest.h>

#include <algorithm>

namespace tevo_core {
namespace {

// The targets the options write into, plus the outcome: top and sub receive the common flags of
// each level, and code stays empty when parsing went through and holds the exit code otherwise.
struct CommonParsed {
  CommonArgs top, sub;
  std::string name;
  std::optional<int> code;
  std::string err;
};

// A program with one subcommand, the common flags on both levels.
CommonParsed parse_common(std::vector<std::string> words) {
  CommonParsed p;
  auto app = make_app("prog", "about");
  CommonArgs::augment_args(*app, p.top);
  auto* sub = app->add_subcommand("go", "Go");
  CommonArgs::augment_args(*sub, p.sub);
  sub->add_option("--name", p.name)->check(utf8_text());
  // Both streams are captured for every parse; each capture ends with its Get call, so standard
  // output is collected and dropped while standard error is kept for failure messages.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  p.code = parse_or_exit(*app, std::move(words));
  testing::internal::GetCapturedStdout();
  p.err = testing::internal::GetCapturedStderr();
  return p;
}

TEST(Cli, CommonFlagsBeforeAndAfterTheSubcommand) {
  // The same flag once on each level is accepted, unlike twice on one level, which the usage-error
  // test expects to give 2. The merge shows dry_run although only the subcommand got it.
  auto p = parse_common({"--json", "go", "--dry-run", "--json"});
  ASSERT_FALSE(p.code);
  auto m = p.top.merged(p.sub);
  EXPECT_TRUE(m.json);
  EXPECT_TRUE(m.dry_run);
  EXPECT_FALSE(m.explain);
}

TEST(Cli, UsageErrorsExitWith2AndHelpWith0) {
  struct Case {
    std::vector<std::string> words;
    int code;
  };
  // Each case holds a single fault or request: a value attached to a flag, an unknown option, a
  // byte that is not valid UTF-8 for --name, or a repeated flag on one level gives 2; help at
  // either level and --version on the program give 0, while --version after the subcommand gives
  // 2.
  const Case cases[] = {
      {{"--json=true"}, 2},      {{"go", "--explain=1"}, 2},
      {{"--unknown"}, 2},        {{"go", "--name", "\xFF"}, 2},
      {{"--help"}, 0},           {{"go", "--help"}, 0},
      {{"--version"}, 0},        {{"go", "--version"}, 2},
      {{"--json", "--json"}, 2}, {{"go", "--dry-run", "--dry-run"}, 2},
  };
  for (const auto& c : cases) {
    auto p = parse_common(c.words);
    ASSERT_TRUE(p.code) << c.words[0];
    EXPECT_EQ(*p.code, c.code) << c.words.back();
  }
}

TEST(Cli, HelpSubcommandShowsTheSubcommandsUsage) {
  CommonArgs top;
  auto app = make_app("prog", "about");
  CommonArgs::augment_args(*app, top);
  app->add_subcommand("go", "Go");
  add_help_subcommand(*app);
  testing::internal::CaptureStdout();
  auto code = parse_or_exit(*app, {"help", "go"});
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, 0);
  EXPECT_NE(out.find("Usage: prog go"), std::string::npos) << out;
  // Without a name: the program's help, as --help prints it.
  auto help_of = [](std::vector<std::string> words) {
    // Each call builds its own app, so both help texts come from parsers that have read nothing
    // before.
    auto fresh = make_app("prog", "about");
    CommonArgs fresh_top;
    CommonArgs::augment_args(*fresh, fresh_top);
    fresh->add_subcommand("go", "Go");
    add_help_subcommand(*fresh);
    testing::internal::CaptureStdout();
    EXPECT_EQ(parse_or_exit(*fresh, std::move(words)), 0);
    return testing::internal::GetCapturedStdout();
  };
  const std::string program_help = help_of({"help"});
  EXPECT_EQ(program_help, help_of({"--help"}));
  EXPECT_NE(program_help.find("Usage: prog [OPTIONS] [SUBCOMMAND]"), std::string::npos) << program_help;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // A help request for a subcommand that does not exist is a usage error.
  EXPECT_EQ(parse_or_exit(*app, {"help", "nope"}), 2);
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
}

TEST(Cli, EmptyAttachedValueIsAnEmptyValue) {
  // The empty text after = is taken as the name, and the next word is still read as the
  // subcommand's flag rather than as a value.
  auto p = parse_common({"go", "--name=", "--json"});
  ASSERT_FALSE(p.code) << p.err;
  EXPECT_EQ(p.name, "");
  EXPECT_TRUE(p.sub.json);
}

// No switch of any program takes a value: each word list is otherwise sound, so the
// attached value alone is refused, before anything is read, written or fetched.
TEST(Cli, NoSwitchOfAnyProgramTakesAValue) {
  struct Case {
    const char* program;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"dalm-session", {"--env", "cc", "--json=true"}},
      {"dalm-session", {"--help=x"}},
      {"dalm-init", {"wo", "--title", "A", "--target", "B", "--force=false"}},
      {"dalm-init", {"--force=no", "wo", "--title", "A", "--target", "B"}},
      {"dalm-init", {"ar", "--wo", "1", "--force=1"}},
      {"dalm-init", {"render", "t", "--output", "o.md", "--force="}},
      {"dalm-init", {"--version=1"}},
      {"dalm-fill", {"d.md", "--list-empty=false"}},
      {"dalm-fill", {"d.md", "--from-stdin=yes", "--slot", "a", "unused"}},
      {"dalm-fill", {"d.md", "--slot", "a", "v", "--replace=0"}},
      {"dalm-fill", {"d.md", "--slot", "a", "v", "--force=true"}},
      {"dalm-save", {"--from", "r.json", "--explain=no"}},
      {"dalm-close", {"--artifact-id", "WO-001", "--terminal-kind", "done", "--summary", "s", "--dry-run=1"}},
      {"tevo-gate", {"save", "--from", "r.json", "--json=0"}},
      {"tevo-gate", {"close", "--artifact-id", "WO-001", "--terminal-kind", "done", "--summary", "s", "--json="}},
      {"tevo-status", {"summary", "--json=false"}},
      {"tevo-status", {"--dry-run=true", "health"}},
      {"tevo-lint", {"artifact", "d.md", "--list-empty=false"}},
      {"tevo-lint", {"artifact", "d.md", "--list-empty=yes"}},
      {"tevo-lint", {"db", "--explain="}},
      {"kivo-fetch", {"--no-cache=false", "price", "--ticker", "005930"}},
      {"kivo-fetch", {"price", "--ticker", "005930", "--no-cache=1"}},
      {"kivo-fetch", {"ohlcv", "--ticker", "005930", "--from", "20240101", "--to", "20240102", "--no-cache="}},
      {"kivo-journal", {"--ticker", "005930", "--dry-run=0"}},
      {"kivo-snapshot", {"--ticker", "005930", "--explain=true"}},
  };
  tevo_testing::TempDir dir;
  const auto env = tevo_testing::clean_env(dir.path());
  for (const auto& c : cases) {
    // Every case holds exactly one word with '=', the refused one; the dereference relies on that,
    // and the expected error text must quote it.
    const auto bad = *std::find_if(c.words.begin(), c.words.end(),
                                   [](const std::string& w) { return w.find('=') != std::string::npos; });
    auto r = tevo_testing::run(tevo_testing::bin_path(c.program), c.words, env, "", dir.path());
    EXPECT_EQ(r.exit_code, 2) << c.program << " " << bad;
    EXPECT_EQ(r.out, "") << c.program << " " << bad;
    // The refusal is checked word for word, and standard output must stay empty for every program.
    EXPECT_EQ(r.err, "The following argument was not expected: " + bad + "\nRun with --help for more information.\n")
        << c.program;
  }
}

}  // namespace
}  // namespace tevo_core

namespace {

// Values up to 4294967295, the largest uint32, are accepted, leading zeros included; one more, an
// empty text, a sign, a leading space or a twenty-digit number all give nullopt.
TEST(U32Decimal, OnlyPlainDigitsThatFit) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> value;
  };
  const Case cases[] = {{"0", 0u},  {"007", 7u}, {"4294967295", 4294967295u}, {"4294967296", {}}, {"", {}}, {"+1", {}},
                        {"-1", {}}, {" 1", {}},  {"99999999999999999999", {}}};
  for (const auto& c : cases) EXPECT_EQ(tevo_core::parse_u32_decimal(c.text), c.value) << c.text;
}

}  // namespace

#include "tevo_core/cli.h"

#include "tevo_core/unicode_case.h"

#include <CLI/CLI.hpp>
#include <gtest/gtest.h>

namespace tevo_core {
namespace {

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
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  p.code = parse_or_exit(*app, std::move(words));
  testing::internal::GetCapturedStdout();
  p.err = testing::internal::GetCapturedStderr();
  return p;
}

TEST(Cli, CommonFlagsBeforeAndAfterTheSubcommand) {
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
  EXPECT_EQ(parse_or_exit(*app, {"help", "nope"}), 2);
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
}

TEST(Cli, EmptyAttachedValueIsAnEmptyValue) {
  auto p = parse_common({"go", "--name=", "--json"});
  ASSERT_FALSE(p.code) << p.err;
  EXPECT_EQ(p.name, "");
  EXPECT_TRUE(p.sub.json);
}

TEST(UnicodeCase, FullUpperCaseMappings) {
  EXPECT_EQ(to_upper_full("ca"), "CA");
  EXPECT_EQ(to_upper_full("stra\xC3\x9F"
                          "e"),
            "STRASSE");                                                // ß
  EXPECT_EQ(to_upper_full("\xEF\xAC\x81x"), "FIX");                    // ﬁ ligature
  EXPECT_EQ(to_upper_full("\xC3\xA9t\xC3\xA9"), "\xC3\x89T\xC3\x89");  // été
  EXPECT_EQ(to_upper_full("\xED\x95\x9C-1"), "\xED\x95\x9C-1");        // Hangul has no case
}

}  // namespace
}  // namespace tevo_core

namespace {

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

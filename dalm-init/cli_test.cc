/*
 * Tests parse_cli through its Cli result, its exit code and the text it prints. The cases cover
 * global options before and after a subcommand and how they merge, and render's pair lists. They
 * also cover which word lists end with 2 or 0, the about texts and value names in help, the rule
 * that option names are never values and nothing after -- is an option, and help alone. parsed
 * expects success and exit_code expects failure, so each case uses the helper that matches what it
 * checks.
 */
#include "cli.h"

#include "testing/cli_exit.h"

#include <gtest/gtest.h>

namespace dalm_init {
namespace {

using Words = std::vector<std::string>;

// Captures standard error so a failing parse shows the parser's message beside the EXPECT. On
// failure it returns an empty Cli, so the test goes on to its own checks.
Cli parsed(const Words& words) {
  testing::internal::CaptureStderr();
  auto cli = parse_cli(words);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(cli) << err;
  return cli ? *cli : Cli{};
}

// Used for word lists that must not parse; its result is compared with 2 or 0.
int exit_code(const Words& words) { return tevo_testing::parse_exit_code(parse_cli, words); }

TEST(ParseCli, GlobalOptionsStandBeforeOrAfterTheSubcommand) {
  // The same words with --json moved from before wo to the end must give one Cli. The wo fields
  // not given keep their defaults: priority P1, empty scope, no force.
  for (const Words& words : {Words{"--json", "wo", "--title", "T", "--target", "X"},
                             Words{"wo", "--title", "T", "--target", "X", "--json"}}) {
    Cli cli = parsed(words);
    ASSERT_TRUE(cli.command && std::holds_alternative<Wo>(*cli.command));
    const Wo& wo = std::get<Wo>(*cli.command);
    EXPECT_TRUE(cli.common.json);
    EXPECT_FALSE(cli.common.dry_run);
    EXPECT_EQ(wo.title, "T");
    EXPECT_EQ(wo.target, "X");
    EXPECT_EQ(wo.priority, "P1");
    EXPECT_EQ(wo.scope, "");
    EXPECT_FALSE(wo.force);
  }
}

TEST(ParseCli, GlobalValuesReachTheSubcommandsOptionOfTheSameName) {
  // A top-level --force reaches the wo through the merged flag.
  Cli forced = parsed({"--force", "wo", "--title", "T", "--target", "X"});
  EXPECT_TRUE(std::get<Wo>(*forced.command).force);

  // A top-level --title fills ar's title. Without --executor, the executor stays absent, not
  // empty.
  Cli titled = parsed({"--title", "X", "ar", "--wo", "3"});
  const Ar& ar = std::get<Ar>(*titled.command);
  EXPECT_EQ(ar.wo, 3u);
  EXPECT_EQ(ar.title, "X");
  EXPECT_FALSE(ar.executor);

  // The subcommand's own --title wins over the top-level one.
  Cli own = parsed({"--title", "X", "ar", "--wo", "3", "--title", "Y", "--executor", "CA"});
  EXPECT_EQ(std::get<Ar>(*own.command).title, "Y");
  EXPECT_EQ(std::get<Ar>(*own.command).executor, "CA");

  // --config given at both levels takes the later b.toml. --dry-run before wo and --explain after
  // it both end set.
  Cli config = parsed(
      {"--config", "a.toml", "--dry-run", "wo", "--title", "T", "--target", "X", "--config", "b.toml", "--explain"});
  EXPECT_EQ(config.config, Path("b.toml"));
  EXPECT_TRUE(config.common.dry_run && config.common.explain);

  // With both levels giving --title, the wo's own A wins over x.
  Cli wins = parsed({"--template", "t", "--title", "x", "wo", "--title", "A", "--target", "B"});
  EXPECT_EQ(std::get<Wo>(*wins.command).title, "A");

  // No subcommand is allowed: command stays empty while the globals are still read.
  Cli none = parsed({"--template", "dir/t.toml", "--title", "Go", "--force"});
  EXPECT_FALSE(none.command);
  EXPECT_EQ(none.template_, Path("dir/t.toml"));
  EXPECT_EQ(none.title, "Go");
  EXPECT_TRUE(none.force);
  // With no words at all the parse still succeeds, and --template stays absent.
  EXPECT_FALSE(parsed({}).template_);
}

TEST(ParseCli, RenderCollectsPairsInOrder) {
  // After render, the first free word, wo, is TEMPLATE_NAME and not the wo subcommand, even
  // between pairs. Pairs keep their order, and b's empty value is kept.
  Cli cli = parsed({"render", "--var", "a", "1", "wo", "--output", "out/x.md", "--var", "b", "", "--slot", "s", "text",
                    "--slot-file", "f", "p.md", "--slot-stdin", "in", "--force"});
  const Render& r = std::get<Render>(*cli.command);
  EXPECT_EQ(r.template_name, "wo");
  EXPECT_EQ(r.output, Path("out/x.md"));
  EXPECT_EQ(r.var, (tevo_core::Pairs{{"a", "1"}, {"b", ""}}));
  EXPECT_EQ(r.slot, (tevo_core::Pairs{{"s", "text"}}));
  EXPECT_EQ(r.slot_file, (tevo_core::Pairs{{"f", "p.md"}}));
  EXPECT_EQ(r.slot_stdin, "in");
  EXPECT_TRUE(r.force);

  // An attached --output=o.md is read like a separate word.
  Cli attached = parsed({"render", "t", "--output=o.md", "--var", "a", "x"});
  EXPECT_EQ(std::get<Render>(*attached.command).output, Path("o.md"));
  EXPECT_FALSE(std::get<Render>(*attached.command).slot_stdin);
}

TEST(ParseCli, UsageErrorsEndWithTwoHelpAndVersionWithZero) {
  // Among these: a missing required option, a --wo out of u32 range or not plain decimal, an empty
  // --wo=, a pair cut short, and a repeated once-only option. Also --version after a subcommand,
  // two subcommands, bytes that are not UTF-8, a value given to the --json flag, an unknown
  // option, a stray word, and help for an unknown subcommand.
  const Words usage_errors[] = {
      {"wo", "--target", "B"},
      {"--title", "A", "wo", "--target", "B"},
      {"ar"},
      {"ar", "--wo", "4294967296"},
      {"ar", "--wo", "0x10"},
      {"ar", "--wo", "-1"},
      {"ar", "--wo", "+1"},
      {"ar", "--wo="},
      {"render", "t", "--output", "o", "--var", "a"},
      {"render", "t", "--output", "o", "--slot-stdin", "a", "--slot-stdin", "b"},
      {"render", "--output", "o"},
      {"render", "t"},
      {"wo", "--title", "A", "--target", "B", "--version"},
      {"wo", "--title", "A", "--target", "B", "ar", "--wo", "1"},
      {"wo", "--title", "A\xff", "--target", "B"},
      {"render", "t", "--output", "o", "--var", "a", "\xc0\x80"},
      {"--json=true", "wo", "--title", "A", "--target", "B"},
      {"--bogus"},
      {"extra"},
      {"help", "bogus"},
      {"wo", "--title", "A", "--title", "B", "--target", "B"},
  };
  for (const auto& words : usage_errors) {
    std::string shown;
    // Joins the words into one line so a failing case names itself.
    for (const auto& w : words) shown += w + " ";
    EXPECT_EQ(exit_code(words), 2) << shown;
  }
  // The largest u32 is accepted; the next value is among the usage errors above.
  EXPECT_EQ(std::get<Ar>(*parsed({"ar", "--wo", "4294967295"}).command).wo, 4294967295u);
  // Leading zeros are read as decimal, not octal: 007 gives 7.
  EXPECT_EQ(std::get<Ar>(*parsed({"ar", "--wo", "007"}).command).wo, 7u);
  // Help from --help, help, help wo or wo --help, and the version from --version or -V, all end
  // with 0.
  for (const Words& words :
       {Words{"--help"}, Words{"wo", "--help"}, Words{"help", "wo"}, Words{"help"}, Words{"--version"}, Words{"-V"}})
    EXPECT_EQ(exit_code(words), 0) << words[0];
}

TEST(ParseCli, HelpShowsTheAboutTextsValueNamesAndDefaults) {
  struct Case {
    Words words;
    std::vector<std::string> shown;
  };
  // Each case lists texts that must appear in the help for its words: about texts, value names
  // such as PRIORITY=P1 with its default, and option descriptions.
  const Case cases[] = {
      {{"--help"},
       {"Initialize TEVO documents from templates", "--config CONFIG", "Override config file path",
        "--template TEMPLATE", "Use a custom template (basename, without extension)", "--title TITLE",
        "Document title (used with --template)", "Force overwrite if file already exists", "Create a new Work Order",
        "Create an Activity Report", "Render a template in one shot with variables and slot content"}},
      {{"wo", "--help"}, {"Create a new Work Order", "--priority PRIORITY=P1", "--target TARGET", "--scope SCOPE"}},
      {{"ar", "--help"}, {"Create an Activity Report", "--wo WO", "--executor EXECUTOR"}},
      {{"render", "--help"},
       {"TEMPLATE_NAME", "Template basename (for example: wo, ar, journal-decision)", "--output OUTPUT",
        "Final output path", "--var NAME VALUE", "Template variable pairs: --var NAME VALUE", "--slot NAME VALUE",
        "Slot content pairs: --slot NAME VALUE", "--slot-file NAME PATH",
        "Slot content from file: --slot-file NAME PATH", "--slot-stdin NAME", "Read one slot's content from stdin"}},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    auto cli = parse_cli(c.words);
    const std::string help = testing::internal::GetCapturedStdout();
    ASSERT_FALSE(cli);
    EXPECT_EQ(cli.error(), 0);
    for (const auto& text : c.shown) EXPECT_NE(help.find(text), std::string::npos) << text << "\n" << help;
    // No angle brackets and no TEXT placeholder may appear; every value name shown is one set in
    // cli.cc.
    EXPECT_EQ(help.find('<'), std::string::npos) << help;
    EXPECT_EQ(help.find(" TEXT"), std::string::npos) << help;
  }
}

// A word that is one of the program's option names is never another option's
// value, and after "--" no word is an option: usage errors, not writes.
TEST(ParseCli, OptionNamesAreNeverValuesAndNothingAfterTheMarkIsAnOption) {
  struct Case {
    Words words;
    std::string err;
  };
  // An option name where a value is expected leaves that value missing instead of being taken as
  // it. After --, an option name is an unexpected argument.
  const Case cases[] = {
      {{"wo", "--title", "--dry-run", "--target", "p"}, "--title: 1 required TITLE missing"},
      {{"wo", "--title", "T", "--target", "--force"}, "--target: 1 required TARGET missing"},
      {{"--title", "--json", "wo", "--target", "p"}, "--title: 1 required TITLE missing"},
      {{"ar", "--wo", "--explain"}, "--wo: 1 required WO missing"},
      {{"render", "t", "--output", "--force"}, "--output: 1 required OUTPUT missing"},
      {{"render", "t", "--output", "o", "--var", "a", "--dry-run"}, "--var: 2 required NAME VALUE missing"},
      {{"render", "t", "--output", "o", "--slot-stdin", "--slot=a"}, "--slot-stdin: 1 required NAME missing"},
      {{"wo", "--title", "T", "--target", "p", "--", "--force"}, "The following argument was not expected: --force"},
      {{"ar", "--wo", "1", "--", "--dry-run"}, "The following argument was not expected: --dry-run"},
      {{"render", "t", "--output", "o", "--", "--force"}, "The following argument was not expected: --force"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto cli = parse_cli(c.words);
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(cli) << c.err;
    EXPECT_EQ(cli.error(), 2) << c.err;
    // The whole of standard error is checked: the parser's message, then the hint line.
    EXPECT_EQ(err, c.err + "\nRun with --help for more information.\n");
  }
  // Other words beginning with "-" stay values; so does an attached option name.
  const Cli dashes = parsed({"wo", "--title=--dry-run", "--target", "-5", "--scope", "-"});
  const Wo& wo = std::get<Wo>(*dashes.command);
  EXPECT_EQ(wo.title, "--dry-run");
  EXPECT_EQ(wo.target, "-5");
  EXPECT_EQ(wo.scope, "-");
  // --not-an-option is no option of the program, so it becomes --title's value and --dry-run stays
  // unset.
  Cli plain = parsed({"wo", "--title", "--not-an-option", "--target", "p"});
  EXPECT_EQ(std::get<Wo>(*plain.command).title, "--not-an-option");
  EXPECT_FALSE(plain.common.dry_run);
  // After --, the word --force is the positional template name, and force stays false.
  Cli marked = parsed({"render", "--output", "o", "--", "--force"});
  EXPECT_EQ(std::get<Render>(*marked.command).template_name, "--force");
  EXPECT_FALSE(std::get<Render>(*marked.command).force);
}

// "help" alone prints the program's help, as --help does.
TEST(ParseCli, HelpAloneIsTheProgramsHelp) {
  auto help_of = [](const Words& words) {
    testing::internal::CaptureStdout();
    auto cli = parse_cli(words);
    EXPECT_FALSE(cli);
    return testing::internal::GetCapturedStdout();
  };
  // help alone must print exactly what --help prints, about text included.
  const std::string help = help_of({"help"});
  EXPECT_EQ(help, help_of({"--help"}));
  EXPECT_NE(help.find("Initialize TEVO documents from templates"), std::string::npos) << help;
}

}  // namespace
}  // namespace dalm_init

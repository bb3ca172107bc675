#include "tevo_core/cli_scan.h"

#include "tevo_core/cli.h"

#include <CLI/CLI.hpp>
#include <gtest/gtest.h>

namespace tevo_core {
namespace {

struct Parsed {
  std::optional<int> code;
  std::string err;
  std::string title, top_title, file, render_force;
  std::vector<std::pair<std::string, std::string>> slot;
  bool dry_run = false, force = false;
};

// A program with global options on both levels, a pair option, a subcommand
// without positionals and one with a positional.
Parsed parse(std::vector<std::string> words) {
  Parsed p;
  auto app = make_app("prog", "about");
  bool top_dry = false, top_force = false, sub_dry = false, sub_force = false, r_dry = false;
  app->add_flag("--dry-run", top_dry);
  app->add_flag("--force", top_force);
  app->add_option("--title", p.top_title);
  auto* go = app->add_subcommand("go", "Go");
  go->add_flag("--dry-run", sub_dry);
  go->add_flag("-f,--force", sub_force);
  go->add_option("-t,--title", p.title)->type_name("TITLE");
  go->add_option("--slot", p.slot)->type_name("NAME VALUE")->allow_extra_args(false);
  auto* render = app->add_subcommand("render", "Render");
  render->add_option("FILE", p.file)->required();
  render->add_flag("--dry-run", r_dry);
  render->add_option("--force", p.render_force);  // here a name that takes a value
  add_help_subcommand(*app);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  p.code = parse_or_exit(*app, std::move(words));
  testing::internal::GetCapturedStdout();
  p.err = testing::internal::GetCapturedStderr();
  p.dry_run = top_dry || sub_dry || r_dry;
  p.force = top_force || sub_force;
  return p;
}

// An option name is never another option's value; the option lacks its value.
TEST(CliScan, AnOptionNameIsNeverAValue) {
  struct Case {
    std::vector<std::string> words;
    std::string err;  // the first line on standard error
  };
  const Case cases[] = {
      {{"go", "--title", "--dry-run"}, "--title: 1 required TITLE missing"},
      {{"go", "--title", "--dry-run", "--force"}, "--title: 1 required TITLE missing"},
      {{"go", "-t", "--force"}, "--title: 1 required TITLE missing"},
      {{"go", "--title", "-f"}, "--title: 1 required TITLE missing"},
      {{"go", "--title", "--slot=a"}, "--title: 1 required TITLE missing"},
      {{"go", "--title", "-V"}, "--title: 1 required TITLE missing"},
      {{"go", "--title", "--help"}, "--title: 1 required TITLE missing"},
      {{"go", "--slot", "x", "--dry-run"}, "--slot: 2 required NAME VALUE missing"},
      {{"go", "--slot", "--dry-run", "v"}, "--slot: 2 required NAME VALUE missing"},
      {{"go", "--slot=x", "--dry-run"}, "--slot: 2 required NAME VALUE missing"},
      {{"--title", "--dry-run", "go"}, "--title: 1 required TEXT missing"},
      {{"go", "-ft", "--dry-run"}, "--title: 1 required TITLE missing"},
      {{"go", "--title", "--force="}, "--title: 1 required TITLE missing"},  // "--force" ""
  };
  for (const auto& c : cases) {
    auto p = parse(c.words);
    EXPECT_EQ(p.code, std::optional<int>(2)) << c.words.back();
    EXPECT_EQ(p.err, c.err + "\nRun with --help for more information.\n") << c.words.back();
    EXPECT_FALSE(p.dry_run);
  }
}

// Other words that begin with "-" stay values, so does an attached value.
TEST(CliScan, OtherDashWordsStayValues) {
  struct Case {
    std::vector<std::string> words;
    std::string title;
  };
  const Case cases[] = {
      {{"go", "--title", "-"}, "-"},
      {{"go", "--title", "-5"}, "-5"},
      {{"go", "--title", "--not-an-option"}, "--not-an-option"},
      {{"go", "--title", "--dry-runs"}, "--dry-runs"},
      {{"go", "--title=--dry-run"}, "--dry-run"},
      {{"go", "-t--force"}, "--force"},
      {{"go", "--title", "go"}, "go"},
      {{"go", "--title", "help"}, "help"},
  };
  for (const auto& c : cases) {
    auto p = parse(c.words);
    EXPECT_FALSE(p.code) << c.title << ": " << p.err;
    EXPECT_EQ(p.title, c.title);
    EXPECT_FALSE(p.dry_run || p.force) << c.title;
  }
  auto p = parse({"go", "--slot", "a", "-", "--slot", "b", "--x"});
  ASSERT_FALSE(p.code) << p.err;
  EXPECT_EQ(p.slot, (std::vector<std::pair<std::string, std::string>>{{"a", "-"}, {"b", "--x"}}));
}

// A flag takes no value on the level it stands on, not even the empty one; an option
// of the same name elsewhere keeps its value, and after "--" the word is a positional.
TEST(CliScan, AFlagTakesNoValue) {
  const std::vector<std::string> refused[] = {
      {"--force=false"},  {"go", "--force=no"}, {"go", "--force=0"},     {"go", "--force=true"},
      {"go", "--force="}, {"go", "-f=1"},       {"go", "--dry-run=yes"}, {"render", "d", "--dry-run="},
      {"--help=x"},       {"go", "--help=1"},   {"--version=1"},         {"go", "--title", "T", "--force=1"},
  };
  for (const auto& words : refused) {
    auto p = parse(words);
    EXPECT_EQ(p.code, std::optional<int>(2)) << words.back();
    EXPECT_EQ(p.err,
              "The following argument was not expected: " + words.back() + "\nRun with --help for more information.\n");
    EXPECT_FALSE(p.dry_run || p.force) << words.back();
  }
  auto p = parse({"render", "--force=x", "--", "--dry-run=1"});
  ASSERT_FALSE(p.code) << p.err;
  EXPECT_EQ(p.render_force, "x");
  EXPECT_EQ(p.file, "--dry-run=1");
  p = parse({"go", "--title=--force=1"});
  ASSERT_FALSE(p.code) << p.err;
  EXPECT_EQ(p.title, "--force=1");
}

// After "--" no word is an option: where no positional takes it, a usage error.
TEST(CliScan, NoOptionsAfterTheMark) {
  struct Case {
    std::vector<std::string> words;
    std::optional<int> code;
    std::string err;
    std::string file;
  };
  const Case cases[] = {
      {{"go", "--", "--force"}, 2, "The following argument was not expected: --force", ""},
      {{"go", "--title", "T", "--", "--force", "--dry-run"},
       2,
       "The following arguments were not expected: --force --dry-run",
       ""},
      {{"render", "doc", "--", "--force"}, 2, "The following argument was not expected: --force", ""},
      {{"go", "--"}, std::nullopt, "", ""},
      {{"render", "--", "--dry-run"}, std::nullopt, "", "--dry-run"},
  };
  for (const auto& c : cases) {
    auto p = parse(c.words);
    EXPECT_EQ(p.code, c.code) << c.words.back() << ": " << p.err;
    if (c.code) {
      EXPECT_EQ(p.err, c.err + "\nRun with --help for more information.\n");
    }
    EXPECT_EQ(p.file, c.file);
    EXPECT_FALSE(p.force || p.dry_run) << c.words.back();
  }
}

// The check alone: a subcommand's option name counts on every level, an option's
// own name is no value of it, and the words after "--" are left to the parser.
TEST(CliScan, OwnNamesOfEveryLevelAreNeverValues) {
  auto app = make_app("t", "T");
  std::string summary, config;
  bool json = false;
  app->add_option("--summary", summary);
  app->add_flag("--json", json);
  auto* sub = app->add_subcommand("go", "Go");
  sub->add_option("--config", config);
  struct Case {
    std::vector<std::string> words;
    std::optional<int> code;
  } cases[] = {
      {{"--summary", "--json"}, 2},
      {{"--summary", "--config=x"}, 2},  // a subcommand's option counts too
      {{"go", "--config", "--summary"}, 2},
      {{"--summary", "-x"}, std::nullopt},  // other dashed words stay values
      {{"--summary", "--other"}, std::nullopt},
      {{"--summary=--json"}, std::nullopt},  // attached: a value
      {{"--summary", "--summary"}, 2},
      {{"--json", "--summary", "s"}, std::nullopt},
      {{"--", "--summary", "--json"}, std::nullopt},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const auto code = check_option_words(*app, c.words);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, c.code) << c.words[0] << c.words.size();
  }
}

}  // namespace
}  // namespace tevo_core

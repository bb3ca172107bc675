/*
 * Checks the name guard on an app with a value option, a flag and a subcommand's option: names
 * from either level are refused as values, while other dashed words, attached values, a flag
 * before a valued option and anything after -- pass.
 */
#include "tevo_core/cli_values.h"

#include <gtest/gtest.h>

#include <CLI/CLI.hpp>

#include "tevo_core/cli.h"

namespace tevo_core {
namespace {

TEST(RefuseOptionNamesAsValues, OwnNamesAreNeverValues) {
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
      {{"--summary", "--config=x"}, 2},      // a subcommand's option counts too
      {{"go", "--config", "--summary"}, 2},
      {{"--summary", "-x"}, std::nullopt},   // other dashed words stay values
      {{"--summary", "--other"}, std::nullopt},
      {{"--summary=--json"}, std::nullopt},  // attached: a value
      {{"--summary", "--summary"}, 2},
      {{"--json", "--summary", "s"}, std::nullopt},
      {{"--", "--summary", "--json"}, std::nullopt},
  };
  // The first word and the word count tell the cases apart in a failure message.
  for (const auto& c : cases) EXPECT_EQ(refuse_option_names_as_values(*app, c.words), c.code) << c.words[0] << c.words.size();
}

}  // namespace
}  // namespace tevo_core

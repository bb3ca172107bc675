/*
 * Refuses, before parsing, a value-taking option whose next word is one of the app's own long
 * names, so a missing value is not filled by the following flag. collect flattens the app and
 * every nested subcommand into two name sets, so a name from any level counts anywhere in the
 * words.
 */
#include "tevo_core/cli_values.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <set>

namespace tevo_core {

namespace {

void collect(const CLI::App& app, std::set<std::string>& names, std::set<std::string>& takes_value) {
  for (const CLI::Option* o : app.get_options()) {
    for (const auto& n : o->get_lnames()) {
      names.insert("--" + n);
      // Flags have a type size of 0, so only options that expect a typed value enter takes_value.
      if (o->get_expected_max() > 0 && o->get_type_size_max() > 0) takes_value.insert("--" + n);
    }
  }
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) collect(*sub, names, takes_value);
}

}  // namespace

std::optional<int> refuse_option_names_as_values(const CLI::App& app, const std::vector<std::string>& words) {
  std::set<std::string> names, takes_value;
  collect(app, names, takes_value);
  const auto is_name = [&](const std::string& w) { return names.count(w.substr(0, w.find('='))) > 0; };
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == "--") break;
    // Only a bare name matches, so an attached form such as --summary=x is passed over.
    if (!takes_value.count(words[i])) continue;
    if (i + 1 < words.size() && is_name(words[i + 1])) {
      std::cout.flush();
      std::cerr << words[i] << " requires a value\nRun with --help for more information.\n";
      return 2;
    }
    ++i;  // the value
  }
  return std::nullopt;
}

}  // namespace tevo_core

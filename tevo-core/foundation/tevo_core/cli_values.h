// A guard of the command line: a word that is one of the program's own option or
// flag names is never taken as another option's value.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace tevo_core {

// Looks at the words (up to "--") before parsing: when an option of `app` or of its
// subcommands that takes a value is followed by a word naming one of their long
// options or flags (alone or with "=..."), that option lacks its value. Then prints
// "{option} requires a value" and the help hint on standard error and returns 2;
// otherwise nullopt. An attached value ("--opt=--flag") is a value like any other.
std::optional<int> refuse_option_names_as_values(const CLI::App& app, const std::vector<std::string>& words);

}  // namespace tevo_core

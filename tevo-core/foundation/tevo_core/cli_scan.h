// A walk over a command line's words as the parser takes them, finding the words
// it would misread: an option name standing where another option's value belongs,
// a value attached to a flag, and words after "--" that no positional takes.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}  // namespace CLI

namespace tevo_core {

// Checks `words` (without the program name) against the options and subcommands
// of `app` before it parses them:
// - a word that is one of the program's own option or flag names ("--dry-run",
//   "-V", also with an attached "=value") is never another option's value: that
//   option lacks its value, and the parser's message for a missing value is the
//   usage error ("--title: 1 required TEXT missing");
// - a flag takes no value: "--force=no", "--force=" (the empty value) and "-h=x"
//   of a flag of the level they stand on are a usage error ("The following
//   argument was not expected: --force=no"), where the parser would read the
//   value as the switch's state;
// - after "--" no word is an option: words that no positional of the subcommand
//   takes are a usage error ("The following argument was not expected: --force").
// Other words that begin with "-" ("-", "-5", "--not-an-option") stay values, and
// an attached "--title=--dry-run" is a value. Returns nullopt to go on, else 2
// after printing the message on standard error.
std::optional<int> check_option_words(CLI::App& app, const std::vector<std::string>& words);

}  // namespace tevo_core

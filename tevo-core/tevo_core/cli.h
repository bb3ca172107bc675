// The command-line wrapper shared by all programs, on CLI11.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tevo_core/common_args.h"
#include "tevo_core/version.h"

// CLI11 is heavy to compile: only the modules that build a command line include it.
namespace CLI {
class App;
class Validator;
}  // namespace CLI

namespace tevo_core {

// A top-level parser: name, about text, "-V,--version" printing "<name> 0.1.0", and
// "-h,--help"; help and version are handled by parse_or_exit.
std::unique_ptr<CLI::App> make_app(const std::string& name, const std::string& about);

// Adds a generated "help [SUBCOMMAND]" subcommand that prints the help of the
// program or of the named subcommand and ends with 0; the program then takes at
// most one subcommand per command line.
void add_help_subcommand(CLI::App& app);

// A validator refusing text that is not valid UTF-8 (path options keep raw bytes).
CLI::Validator utf8_text();

// Parses the command line. The words are pre-scanned: a value attached to
// --dry-run, --json or --explain is refused and "--opt=" becomes "--opt" "".
// Returns nullopt to go on, else the exit code: 0 after help or version (printed
// on standard output), 2 after a usage error (its message on standard error).
std::optional<int> parse_or_exit(CLI::App& app, int argc, char** argv);

// The same on a word list without the program name (for tests).
std::optional<int> parse_or_exit(CLI::App& app, std::vector<std::string> words);

// The process's words after the program path, as display text.
std::vector<std::string> argv_words(int argc, char** argv);

}  // namespace tevo_core

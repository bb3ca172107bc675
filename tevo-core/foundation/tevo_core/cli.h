// The command-line wrapper shared by all programs, on CLI11.
#pragma once

#include "tevo_core/common_args.h"
#include "tevo_core/name_values.h"
#include "tevo_core/paths.h"
#include "tevo_core/version.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// CLI11 is heavy to compile: only the modules that build a command line include it.
namespace CLI {
class App;
class Option;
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

// Parses the words after the program name. The words are pre-scanned
// (check_option_words): a value attached to any flag ("--force=no", "--json=") is
// refused, and "--opt=" becomes "--opt" "" for an option that takes a value.
// Returns nullopt to go on, else the exit code: 0 after help or version (printed
// on standard output), 2 after a usage error (its message on standard error).
std::optional<int> parse_or_exit(CLI::App& app, std::vector<std::string> words);

// ---- Option pieces ----

// The repeat-is-an-error policy: the option given twice on one level is a usage error.
CLI::Option* once(CLI::Option* option);

// A text option given once, its value valid UTF-8 (utf8_text), shown as `value_name` in the help.
CLI::Option* text_option(CLI::App& app, const std::string& name, std::string& storage, const std::string& value_name,
                         const std::string& help);

// The value of one to ten ASCII digits that fits in 32 unsigned bits, else nullopt.
std::optional<std::uint32_t> parse_u32_decimal(std::string_view text);

// A strict unsigned option, given once: a text parse_u32_decimal does not read is a
// usage error, "value must be an unsigned 32-bit decimal number: {text}". Read the
// value after parsing with parse_u32_decimal(storage).
CLI::Option* add_u32_option(CLI::App& app, const std::string& name, std::string& storage, const std::string& type_name,
                            const std::string& help = "");

// A repeatable option taking exactly NAME and a second value per occurrence, both
// UTF-8, kept as pairs in command-line order; the type name shows "NAME {second}".
CLI::Option* add_pairs(CLI::App& app, const std::string& name, Pairs& storage, const std::string& second,
                       const std::string& help);

// The "--config CONFIG" option, given once; `config_path` reads it after parsing.
inline constexpr const char* kConfigHelp = "Path to config file (default: ~/.config/tevo-tools/config.toml)";
CLI::Option* add_config_option(CLI::App& app, std::string& storage, const std::string& help = kConfigHelp);
// The path given to an option, or nullopt when it was not given.
std::optional<Path> given_path(const CLI::Option* option, const std::string& storage);

// ---- Global options ----

// Options that stand on every level of a program with subcommands (before or after
// the subcommand): the three common flags first, then the declared text options and
// flags in declaration order, each given once per level. After parsing, the level of
// the subcommand given wins over the top level for a text, flags add up over both.
class GlobalOptions {
 public:
  // Declares a global text option ("--title"), its type name and help; `utf8` checks the value.
  GlobalOptions& text(std::string name, std::string type_name, std::string help, bool utf8 = false);
  // Declares a global flag ("--force").
  GlobalOptions& flag(std::string name, std::string help);

  // An option of a level's own that serves as the global of the same name (a
  // subcommand's own --title or --force), with the text it stores (none for a flag).
  struct Own {
    CLI::Option* option = nullptr;
    const std::string* text = nullptr;
  };

  // Adds the globals to one level (the top level first, then each subcommand after its
  // own options); the globals named in `own` are not added again.
  void add_to(CLI::App& level, const std::map<std::string, Own>& own = {});

  // After parsing: the three flags, each set on any parsed level.
  CommonArgs common() const;
  // The text of a global: the parsed subcommand's, else the top level's, else nullopt.
  std::optional<std::string> value(const std::string& name) const;
  // The global as a path.
  std::optional<Path> path(const std::string& name) const;
  // True when the flag was given on any parsed level.
  bool flag_set(const std::string& name) const;

 private:
  struct Decl {
    std::string name, type_name, help;
    bool is_flag = false;
    bool utf8 = false;
  };
  struct Level {
    CLI::App* app = nullptr;
    CommonArgs common;
    std::map<std::string, Own> options;
    std::deque<std::string> texts;
    std::deque<bool> flags;
  };
  bool parsed(const Level& lv) const;
  std::vector<Decl> decls_;
  std::deque<Level> levels_;  // the top level first
};

}  // namespace tevo_core

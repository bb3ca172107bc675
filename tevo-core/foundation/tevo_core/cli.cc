/*
 * Builds CLI11 parsers and option pieces for the tools and turns a command line into either a
 * go-ahead or an exit code. parse_or_exit first runs check_option_words on the words as given. It
 * then rewrites "--opt=" into two words and hands CLI11 the words reversed. Any ParseError,
 * including the Success thrown by help and version, becomes kExitOk or kExitUsage. GlobalOptions
 * records declarations once and add_to makes a fresh set of options per level; after parsing, its
 * readers look only at levels counted as parsed, with the top level always counted.
 */
#include "tevo_core/cli.h"

#include "tevo_core/cli_scan.h"
#include "tevo_core/exit_codes.h"
#include "tevo_core/text.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>

namespace tevo_core {

std::unique_ptr<CLI::App> make_app(const std::string& name, const std::string& about) {
  auto app = std::make_unique<CLI::App>(about, name);
  // The version text is the program name, a space and kToolVersion.
  app->set_version_flag("-V,--version", name + " " + kToolVersion, "Print version");
  app->set_help_flag("-h,--help", "Print help");
  return app;
}

void add_help_subcommand(CLI::App& app) {
  // one subcommand per command line, so "help NAME" takes NAME as its argument
  // instead of running the subcommand NAME beside it
  app.require_subcommand(static_cast<int>(app.get_require_subcommand_min()), 1);
  auto* help = app.add_subcommand("help", "Print this message or the help of the given subcommand(s)");
  // Shared so the vector CLI11 fills outlives this function and is reachable from the callback
  // that runs after parsing.
  auto names = std::make_shared<std::vector<std::string>>();
  help->add_option("SUBCOMMAND", *names, "Print help for the subcommand(s)");
  CLI::App* top = &app;
  // Runs after parsing; the CLI::Success it throws is a ParseError, which parse_or_exit turns into
  // exit code 0.
  help->final_callback([top, names] {
    CLI::App* target = top;
    std::string parents;  // the usage line names the program and the parent subcommands
    for (const auto& n : *names) {
      // an unknown name is a usage error, not an escaping OptionNotFound
      CLI::App* next = nullptr;
      try {
        next = target->get_subcommand(n);
      } catch (const CLI::OptionNotFound&) {
      }
      if (!next) throw CLI::ExtrasError({n});
      // Example: for "help go", the loop makes parents "prog" and target go, so the usage line
      // reads "prog go"; with no name it is just "prog".
      parents += (parents.empty() ? "" : " ") + target->get_name();
      target = next;
    }
    // The formatter itself: App::help would hand over to the subcommand parsed on
    // this command line, which is "help" itself when no name is given.
    const std::string usage = parents.empty() ? target->get_name() : parents + " " + target->get_name();
    std::cout << target->get_formatter()->make_help(target, usage, CLI::AppFormatMode::Normal);
    std::cout.flush();
    throw CLI::Success();
  });
}

CLI::Validator utf8_text() {
  // CLI11 treats an empty returned string as success and any other string as the error message.
  return CLI::Validator(
      [](std::string& s) { return valid_utf8(s) ? std::string() : std::string("invalid UTF-8 in value"); }, "", "");
}

std::optional<int> parse_or_exit(CLI::App& app, std::vector<std::string> words) {
  // With nothing given where a subcommand is required, the help goes to standard error as a usage
  // error.
  if (words.empty() && app.get_require_subcommand_min() > 0) {
    std::cerr << app.help();
    return kExitUsage;
  }
  // on the words as given, so that a flag's "--force=" is seen before it becomes "--force" ""
  if (auto code = check_option_words(app, words)) return code;
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::string& w = words[i];
    // Words after "--" are positionals and are not rewritten.
    if (w == "--") break;
    // Matches at least four characters that start with "--" and whose only '=' is the last one:
    // "--title=" becomes "--title" and "", while "--=" and "--a=b=" are left alone.
    if (w.size() > 3 && w.rfind("--", 0) == 0 && w.back() == '=' && w.find('=') == w.size() - 1) {
      // an empty attached value: "--opt=" means "--opt" with the empty value
      w.pop_back();
      words.insert(words.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::string());
      // Skips the inserted empty word.
      ++i;
    }
  }
  // CLI11's parse of a vector reads it from the back, so the words are reversed first.
  std::vector<std::string> reversed(words.rbegin(), words.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    // Flushes pending standard output before CLI11 writes its message, keeping the two streams in
    // order.
    std::cout.flush();
    const int code = app.exit(e, std::cout, std::cerr);
    std::cout.flush();
    return code == 0 ? kExitOk : kExitUsage;
  }
  return std::nullopt;
}

// With the Throw policy, a second occurrence on the same level fails parsing.
CLI::Option* once(CLI::Option* option) { return option->multi_option_policy(CLI::MultiOptionPolicy::Throw); }

CLI::Option* text_option(CLI::App& app, const std::string& name, std::string& storage, const std::string& value_name,
                         const std::string& help) {
  return once(app.add_option(name, storage, help)->type_name(value_name)->check(utf8_text()));
}

std::optional<std::uint32_t> parse_u32_decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so v never exceeds ten times 2^32 and the 64-bit sum cannot
    // overflow; "4294967296" fails on its last digit.
    if (v > 4294967295ull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

namespace {

// Refuses a text parse_u32_decimal does not read.
CLI::Validator u32_decimal() {
  return CLI::Validator(
      [](std::string& s) {
        return parse_u32_decimal(s) ? std::string() : "value must be an unsigned 32-bit decimal number: " + s;
      },
      "", "");
}

}  // namespace

CLI::Option* add_u32_option(CLI::App& app, const std::string& name, std::string& storage, const std::string& type_name,
                            const std::string& help) {
  return once(app.add_option(name, storage, help)->type_name(type_name)->check(u32_decimal()));
}

CLI::Option* add_pairs(CLI::App& app, const std::string& name, Pairs& storage, const std::string& second,
                       const std::string& help) {
  // CLI11's own conversion to pairs erases from the front of the values for every pair,
  // which costs the square of their number; the values are paired here in one pass.
  auto to_pairs = [&storage](const CLI::results_t& values) {
    storage.clear();
    storage.reserve(values.size() / 2);
    // Adjacent values form one pair; an odd last value is not stored.
    for (std::size_t i = 0; i + 1 < values.size(); i += 2) storage.emplace_back(values[i], values[i + 1]);
    // False, an odd count or no pair at all, makes CLI11 report a conversion error.
    return values.size() % 2 == 0 && !storage.empty();
  };
  CLI::Option* option = app.add_option(name, to_pairs, help, false,
                                       [&storage] { return CLI::detail::checked_to_string<Pairs, Pairs>(storage); });
  // Each occurrence takes exactly two values, and the expected count of a vector lets the option
  // repeat.
  option->type_size(2, 2)->expected(CLI::detail::expected_count<Pairs>::value)->run_callback_for_default();
  return option->type_name("NAME " + second)->allow_extra_args(false)->check(utf8_text());
}

CLI::Option* add_config_option(CLI::App& app, std::string& storage, const std::string& help) {
  // No UTF-8 check: the path keeps its raw bytes.
  return once(app.add_option("--config", storage, help)->type_name("CONFIG"));
}

std::optional<Path> given_path(const CLI::Option* option, const std::string& storage) {
  // A count of zero means the option was not given, whatever storage holds.
  if (!option || option->count() == 0) return std::nullopt;
  return Path(storage);
}

GlobalOptions& GlobalOptions::text(std::string name, std::string type_name, std::string help, bool utf8) {
  decls_.push_back({std::move(name), std::move(type_name), std::move(help), false, utf8});
  return *this;
}

GlobalOptions& GlobalOptions::flag(std::string name, std::string help) {
  decls_.push_back({std::move(name), "", std::move(help), true, false});
  return *this;
}

void GlobalOptions::add_to(CLI::App& app, const std::map<std::string, Own>& own) {
  // Levels, texts and flags are deques because emplace_back keeps references to earlier elements
  // valid, and CLI11 holds those references as storage.
  Level& lv = levels_.emplace_back();
  lv.app = &app;
  CommonArgs::augment_args(app, lv.common);
  for (const auto& d : decls_) {
    // A level's own option of that name stands in for the global, and no duplicate is added.
    if (auto it = own.find(d.name); it != own.end()) {
      lv.options[d.name] = it->second;
      continue;
    }
    if (d.is_flag) {
      bool& storage = lv.flags.emplace_back(false);
      // A flag has no text pointer, so value() skips it.
      lv.options[d.name] = {once(app.add_flag(d.name, storage, d.help)), nullptr};
    } else {
      std::string& storage = lv.texts.emplace_back();
      CLI::Option* o = once(app.add_option(d.name, storage, d.help)->type_name(d.type_name));
      if (d.utf8) o->check(utf8_text());
      lv.options[d.name] = {o, &storage};
    }
  }
}

// The first level, the top one, always counts; a subcommand counts only if CLI11 parsed it.
bool GlobalOptions::parsed(const Level& lv) const { return &lv == &levels_.front() || lv.app->parsed(); }

CommonArgs GlobalOptions::common() const {
  CommonArgs out;
  // Levels are folded in order, top level first.
  for (const auto& lv : levels_)
    if (parsed(lv)) out = out.merged(lv.common);
  return out;
}

std::optional<std::string> GlobalOptions::value(const std::string& name) const {
  std::optional<std::string> out;
  for (const auto& lv : levels_) {
    if (!parsed(lv)) continue;
    auto it = lv.options.find(name);
    if (it == lv.options.end() || !it->second.text || it->second.option->count() == 0) continue;
    // Later levels are deeper, so the last given value wins.
    out = *it->second.text;  // a deeper level overrides
  }
  return out;
}

std::optional<Path> GlobalOptions::path(const std::string& name) const {
  if (auto v = value(name)) return Path(*v);
  return std::nullopt;
}

bool GlobalOptions::flag_set(const std::string& name) const {
  for (const auto& lv : levels_) {
    if (!parsed(lv)) continue;
    auto it = lv.options.find(name);
    // Given on any parsed level is enough.
    if (it != lv.options.end() && it->second.option->count() > 0) return true;
  }
  return false;
}

}  // namespace tevo_core

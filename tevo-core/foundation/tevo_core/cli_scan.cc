#include "tevo_core/cli_scan.h"

#include "tevo_core/exit_codes.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <map>
#include <set>
#include <variant>

namespace tevo_core {

namespace {

// An option's value taken from a word that names an option of the program.
struct ValueIsOptionName {
  const CLI::Option* option;
  int wanted;  // the values the option needs
};

// Words after "--" that no positional takes.
struct UnclaimedAfterMark {
  const CLI::App* level;
  std::vector<std::string> words;
};

// A value attached to a flag ("--force=no", "--json=", "-h=x"): a flag takes none.
struct FlagWithValue {
  std::string word;
};

using Finding = std::variant<ValueIsOptionName, UnclaimedAfterMark, FlagWithValue>;

void collect_names(CLI::App& app, std::set<std::string, std::less<>>& names) {
  for (const CLI::Option* o : app.get_options()) {
    for (const auto& l : o->get_lnames()) names.insert("--" + l);
    for (const auto& s : o->get_snames()) names.insert("-" + s);
  }
  for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) collect_names(*sub, names);
}

// The walk mirrors the parser's own: at each level a word is the positional mark,
// a subcommand, an option (with the values it takes), or a positional. Only what
// decides which words are values is followed.
class Walk {
 public:
  Walk(CLI::App& app, const std::vector<std::string>& words) : words_(words) { collect_names(app, names_); }

  std::optional<Finding> run(CLI::App& top) {
    level(top);
    return finding_;
  }

 private:
  bool is_option_name(const std::string& w) const {
    if (names_.contains(w)) return true;
    const auto eq = w.find('=');
    return w.starts_with("--") && eq != std::string::npos && names_.contains(w.substr(0, eq));
  }

  bool done() const { return finding_ || stopped_ || i_ >= words_.size(); }

  static std::vector<CLI::App*> subcommands(CLI::App& app) {
    return app.get_subcommands([](CLI::App* s) { return !s->get_name().empty() && !s->get_disabled(); });
  }

  CLI::App* find_subcommand(CLI::App& app, const std::string& w) {
    for (CLI::App* s : subcommands(app))
      if (s->check_name(w) && !entered_.contains(s)) return s;
    return nullptr;
  }

  bool valid_subcommand(CLI::App& app, const std::string& w) {
    const std::size_t max = app.get_require_subcommand_max();
    if (!(max != 0 && parsed_[&app] >= max) && find_subcommand(app, w)) return true;
    return app.get_parent() && valid_subcommand(*app.get_parent(), w);
  }

  static std::vector<const CLI::Option*> positionals(CLI::App& app) {
    std::vector<const CLI::Option*> out;
    for (const CLI::Option* o : app.get_options())
      if (o->get_positional()) out.push_back(o);
    return out;
  }

  bool has_remaining_positionals(CLI::App& app) {
    for (const CLI::Option* o : positionals(app))
      if (count_[o] < o->get_items_expected_min()) return true;
    return false;
  }

  std::size_t remaining_required_positionals(CLI::App& app) {
    std::size_t n = 0;
    for (const CLI::Option* o : positionals(app))
      if (o->get_required() && count_[o] < o->get_items_expected_min())
        n += static_cast<std::size_t>(o->get_items_expected_min() - count_[o]);
    return n;
  }

  // A positional word: the first positional with room takes it, else it is left over.
  void positional(CLI::App& app) {
    for (const CLI::Option* o : positionals(app)) {
      if (count_[o] < o->get_items_expected_min() || o->get_allow_extra_args()) {
        ++count_[o];
        break;
      }
    }
    ++i_;
  }

  enum class Kind { Mark, Subcommand, Long, Short, None };

  Kind recognize(CLI::App& app, const std::string& w) {
    std::string name, rest;
    if (w == "--") return Kind::Mark;
    if (valid_subcommand(app, w)) return Kind::Subcommand;
    if (CLI::detail::split_long(w, name, rest)) return Kind::Long;
    if (CLI::detail::split_short(w, name, rest)) {
      if (name[0] >= '0' && name[0] <= '9' && !app.get_option_no_throw(std::string{'-', name[0]})) return Kind::None;
      return Kind::Short;
    }
    return Kind::None;
  }

  // One option word and the values it takes.
  void option(CLI::App& app, Kind kind) {
    const std::string w = words_[i_++];
    std::string name, attached;
    if (kind == Kind::Long) {
      CLI::detail::split_long(w, name, attached);
      name = "--" + name;
    } else {
      CLI::detail::split_short(w, name, attached);
      name = "-" + name;
    }
    const CLI::Option* op = app.get_option_no_throw(name);
    if (!op) return;  // left over: the parser reports it
    // "--title=" carries a value too, the empty one
    const bool has_attached = kind == Kind::Long ? w.find('=') != std::string::npos : !attached.empty();
    const int max = op->get_items_expected_max();
    if (max == 0) {
      // a flag takes no value: the parser would read "--force=no" as the switch turned off
      if ((kind == Kind::Long && has_attached) || (kind == Kind::Short && attached.starts_with('='))) {
        finding_ = FlagWithValue{w};
        return;
      }
      // the parser goes on with "-b" of "-ab"
      if (kind == Kind::Short && !attached.empty())
        words_.insert(words_.begin() + static_cast<std::ptrdiff_t>(i_), "-" + attached);
      return;
    }
    const int wanted = std::min(op->get_type_size_min(), op->get_items_expected_min());
    int collected = has_attached ? 1 : 0;
    for (; collected < wanted && i_ < words_.size(); ++collected, ++i_) {
      if (is_option_name(words_[i_])) {
        finding_ = ValueIsOptionName{op, wanted};
        return;
      }
    }
    if (collected < wanted) return;  // the parser reports the missing value itself
    if (max > collected || op->get_allow_extra_args()) {
      const std::size_t required = remaining_required_positionals(app);
      while ((collected < max || op->get_allow_extra_args()) && i_ < words_.size() &&
             recognize(app, words_[i_]) == Kind::None && required < words_.size() - i_) {
        ++collected;
        ++i_;
      }
      if (i_ < words_.size() && words_[i_] == "--") ++i_;  // "--" ends an open list
    }
  }

  // The words of one level, until it hands the rest back to its parent.
  void level(CLI::App& app) {
    while (!done()) {
      const std::string w = words_[i_];
      const Kind kind = recognize(app, w);
      switch (kind) {
        case Kind::Mark:
          ++i_;
          if (!has_remaining_positionals(app) && app.get_parent()) {
            // The parser would hand these words back to the parent level as
            // options again: none is an option after "--".
            if (i_ < words_.size())
              finding_ = UnclaimedAfterMark{
                  &app, std::vector<std::string>(words_.begin() + static_cast<std::ptrdiff_t>(i_), words_.end())};
          }
          stopped_ = true;  // the rest are positionals, checked by the parser
          return;
        case Kind::Subcommand: {
          if (remaining_required_positionals(app) > 0) {
            positional(app);
            break;
          }
          CLI::App* sub = find_subcommand(app, w);
          if (!sub) return;  // a parent's subcommand: the parent goes on
          ++i_;
          entered_.insert(sub);
          for (CLI::App* p = sub->get_parent(); p; p = p->get_parent()) ++parsed_[p];
          level(*sub);
          break;
        }
        case Kind::Long:
        case Kind::Short:
          option(app, kind);
          break;
        case Kind::None:
          positional(app);
          break;
      }
    }
  }

  std::vector<std::string> words_;
  std::set<std::string, std::less<>> names_;
  std::size_t i_ = 0;
  bool stopped_ = false;
  std::optional<Finding> finding_;
  std::map<const CLI::Option*, int> count_;
  std::map<const CLI::App*, std::size_t> parsed_;
  std::set<const CLI::App*> entered_;
};

}  // namespace

std::optional<int> check_option_words(CLI::App& app, const std::vector<std::string>& words) {
  auto finding = Walk(app, words).run(app);
  if (!finding) return std::nullopt;
  // The parser's own errors, so that the texts match its other usage errors.
  std::cout.flush();
  if (auto* v = std::get_if<ValueIsOptionName>(&*finding)) {
    app.exit(CLI::ArgumentMismatch::TypedAtLeast(v->option->get_name(), v->wanted, v->option->get_type_name()),
             std::cout, std::cerr);
  } else if (auto* f = std::get_if<FlagWithValue>(&*finding)) {
    app.exit(CLI::ExtrasError({f->word}), std::cout, std::cerr);
  } else {
    auto& u = std::get<UnclaimedAfterMark>(*finding);
    // the parser keeps its words in reverse and lists them so
    app.exit(CLI::ExtrasError(u.level->get_name(), {u.words.rbegin(), u.words.rend()}), std::cout, std::cerr);
  }
  return kExitUsage;
}

}  // namespace tevo_core

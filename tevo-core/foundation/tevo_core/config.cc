/*
 * Builds the run's TevoConfig in three layers: defaults computed from the state directory, then
 * keys from a TOML file, then TEVO_ path variables from the environment. load chooses the file
 * (the given path, else config_dir()/config.toml), reads and parses it, and hands the table to
 * apply_file. apply_file reads the known tables through typed getters that throw FormError on a
 * wrong type or range, and load turns that into an Error under the parsing context. Unknown keys
 * and tables are ignored, and apply_env runs last, so its variables beat the file.
 */
#include "tevo_core/config.h"

#include "tevo_core/dirs.h"
#include "tevo_core/env.h"
#include "tevo_core/files.h"
#include "tevo_core/toml_read.h"
#include "tevo_core/warn.h"

#include <cerrno>
#include <limits>
#include <new>
#include <sys/stat.h>

namespace tevo_core {

// key_env holds the name of a variable, not a key; the retry and timeout fields keep their
// in-class values of 3, 1000 and 10000.
ApiKrxConfig ApiKrxConfig::defaults() {
  ApiKrxConfig c;
  c.key_env = "TEVO_KRX_API_KEY";
  c.base_url = "https://apis.data.go.kr/1160100/service";
  return c;
}

// The path follows state_dir at call time, so a file or environment log_dir does not move it.
LoggingConfig LoggingConfig::defaults() {
  LoggingConfig c;
  c.jsonl_path = state_dir() / "logs" / "execution.jsonl";
  return c;
}

// state_dir is read once and shared by db_path and log_dir; templates_dir and zorv_home are
// relative to the working directory, and hostname_map starts empty.
TevoConfig TevoConfig::defaults() {
  TevoConfig c;
  const Path state = state_dir();
  c.db_path = state / "state.db";
  c.templates_dir = "./templates";
  c.zorv_home = "./ZA_ZORV_HOME.md";
  c.log_dir = state / "logs";
  c.api_krx = ApiKrxConfig::defaults();
  c.logging = LoggingConfig::defaults();
  c.default_format = "text";
  return c;
}

// Only "~" or a "~/" prefix is expanded, using env_raw so a non-UTF-8 HOME is still used. For
// example, "~/a" with HOME "/h" gives "/h/a", "~//abs" gives "/abs", and "~" gives "/h/". An empty
// HOME leaves "a", an unset HOME leaves "~/a" as it is, and "~user/x" is never touched.
Path expand_tilde(const Path& p) {
  const std::string& s = p.native();
  if (s != "~" && s.rfind("~/", 0) != 0) return p;
  auto home = env_raw("HOME");
  if (!home) return p;
  // For "~" and "~/" alike the rest is empty.
  std::string rest = s.size() > 2 ? s.substr(2) : std::string();
  if (home->empty()) return Path(rest);
  if (!rest.empty() && rest[0] == '/') return Path(rest);
  std::string out = *home;
  if (out.back() != '/') out += '/';
  return Path(out + rest);
}

namespace {

// A type or range fault in the file form: "<key>: <what was expected>".
struct FormError {
  std::string message;
};

// Line and column come from the node's source region, as the TOML library records it.
std::string where(const toml::node& n) {
  const auto& src = n.source();
  return " (line " + std::to_string(src.begin.line) + ", column " + std::to_string(src.begin.column) + ")";
}

// An absent key is not an error (nullptr, so later getters skip it), but "paths = 1" or an array
// of tables "[[paths]]" is.
const toml::table* table_at(const toml::table& parent, std::string_view key, const std::string& name) {
  const toml::node* n = parent.get(key);
  if (!n) return nullptr;
  if (!n->is_table()) throw FormError{name + ": expected a table" + where(*n)};
  return n->as_table();
}

// Accepting a null table lets apply_file pass a missing section straight through.
std::optional<std::string> string_at(const toml::table* t, std::string_view key, const std::string& name) {
  if (!t) return std::nullopt;
  const toml::node* n = t->get(key);
  if (!n) return std::nullopt;
  if (!n->is_string()) throw FormError{name + ": expected a string" + where(*n)};
  return n->as_string()->get();
}

std::optional<bool> bool_at(const toml::table* t, std::string_view key, const std::string& name) {
  if (!t) return std::nullopt;
  const toml::node* n = t->get(key);
  if (!n) return std::nullopt;
  if (!n->is_boolean()) throw FormError{name + ": expected a boolean" + where(*n)};
  return n->as_boolean()->get();
}

// TOML integers are signed 64-bit, so negatives are refused here before the cast. With max at the
// uint32 limit, 4294967295 passes and 4294967296 fails; 1.5 is not an integer and fails the type
// check.
std::optional<std::uint64_t> uint_at(const toml::table* t, std::string_view key, const std::string& name,
                                     std::uint64_t max) {
  if (!t) return std::nullopt;
  const toml::node* n = t->get(key);
  if (!n) return std::nullopt;
  if (!n->is_integer()) throw FormError{name + ": expected an integer" + where(*n)};
  const std::int64_t v = n->as_integer()->get();
  if (v < 0 || static_cast<std::uint64_t>(v) > max) throw FormError{name + ": integer out of range" + where(*n)};
  return static_cast<std::uint64_t>(v);
}

// Lookups are case-sensitive, so a "[Paths]" table is ignored. A throw leaves c half-updated, but
// load then discards it.
void apply_file(TevoConfig& c, const toml::table& root) {
  const toml::table* paths = table_at(root, "paths", "paths");
  const toml::table* session = table_at(root, "session", "session");
  const toml::table* api = table_at(root, "api", "api");
  const toml::table* krx = api ? table_at(*api, "krx", "api.krx") : nullptr;
  const toml::table* logging = table_at(root, "logging", "logging");
  const toml::table* output = table_at(root, "output", "output");

  if (auto v = string_at(paths, "db", "paths.db")) c.db_path = expand_tilde(*v);
  if (auto v = string_at(paths, "templates", "paths.templates")) c.templates_dir = expand_tilde(*v);
  if (auto v = string_at(paths, "log_dir", "paths.log_dir")) c.log_dir = expand_tilde(*v);
  // Both keys are type-checked before either is used; zorv_home wins when the file has both.
  auto zorv_home = string_at(paths, "zorv_home", "paths.zorv_home");
  auto zorv_work = string_at(paths, "zorv_work", "paths.zorv_work");
  if (zorv_home)
    c.zorv_home = expand_tilde(*zorv_home);
  else if (zorv_work)
    c.zorv_home = expand_tilde(*zorv_work);

  if (session) {
    if (const toml::table* map = table_at(*session, "hostname_map", "session.hostname_map")) {
      // Every entry must be a string; entries are added to the map, which starts empty.
      for (const auto& [k, v] : *map) {
        if (!v.is_string())
          throw FormError{"session.hostname_map." + std::string(k.str()) + ": expected a string" + where(v)};
        c.hostname_map[std::string(k.str())] = v.as_string()->get();
      }
    }
  }

  if (auto v = string_at(krx, "key_env", "api.krx.key_env")) c.api_krx.key_env = *v;
  if (auto v = string_at(krx, "base_url", "api.krx.base_url")) c.api_krx.base_url = *v;
  if (auto v = uint_at(krx, "retry_count", "api.krx.retry_count", std::numeric_limits<std::uint32_t>::max()))
    c.api_krx.retry_count = static_cast<std::uint32_t>(*v);
  // This bound is the largest value a TOML integer can hold, so for these two keys only negatives
  // are refused.
  const auto u64max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (auto v = uint_at(krx, "retry_delay_ms", "api.krx.retry_delay_ms", u64max)) c.api_krx.retry_delay_ms = *v;
  if (auto v = uint_at(krx, "timeout_ms", "api.krx.timeout_ms", u64max)) c.api_krx.timeout_ms = *v;

  if (auto v = bool_at(logging, "jsonl_enabled", "logging.jsonl_enabled")) c.logging.jsonl_enabled = *v;
  if (auto v = string_at(logging, "jsonl_path", "logging.jsonl_path")) c.logging.jsonl_path = expand_tilde(*v);
  if (auto v = bool_at(logging, "sqlite_enabled", "logging.sqlite_enabled")) c.logging.sqlite_enabled = *v;

  if (auto v = string_at(output, "default_format", "output.default_format")) c.default_format = *v;
}

// env_text drops values that are not UTF-8, but an empty value is taken and sets an empty path.
// TEVO_ZORV_WORK is applied after TEVO_ZORV_HOME, so it wins when both are set, and either beats
// the file's zorv_home or zorv_work.
void apply_env(TevoConfig& c) {
  if (auto v = env_text("TEVO_DB_PATH")) c.db_path = expand_tilde(*v);
  if (auto v = env_text("TEVO_TEMPLATES_DIR")) c.templates_dir = expand_tilde(*v);
  if (auto v = env_text("TEVO_LOG_DIR")) c.log_dir = expand_tilde(*v);
  if (auto v = env_text("TEVO_ZORV_HOME")) c.zorv_home = expand_tilde(*v);
  if (auto v = env_text("TEVO_ZORV_WORK")) c.zorv_home = expand_tilde(*v);
}

// Only stat is tried, so a directory or FIFO counts as present too. A NUL byte would cut c_str
// short, so it is refused first.
bool status_readable(const Path& p) {
  if (has_nul(p)) return false;
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

}  // namespace

// The legacy hint is shown only when no path is given, the legacy file exists and the standard one
// does not. The legacy file itself is never read.
Result<TevoConfig> TevoConfig::load(const std::optional<Path>& path) {
  Path target;
  if (path) {
    target = *path;
  } else {
    target = config_dir() / "config.toml";
    if (status_readable(expand_tilde("~/.tevo-tools/config.toml")) && !status_readable(target)) {
      warn_lines({"hint: found legacy config at ~/.tevo-tools/config.toml",
                  "hint: consider moving to ~/.config/tevo-tools/config.toml"});
    }
  }
  TevoConfig c = defaults();
  // a path with a NUL byte cannot name a file the system can look at: refused, not truncated
  if (has_nul(target)) return std::unexpected(Error(kNulInPath).context("reading config from " + display(target)));
  // A missing file is not an error: the defaults and environment still apply. A directory passes
  // this check and then fails to read.
  if (status_readable(target)) {
    // --config may name a pipe (`--config <(...)`); the standard file must be a regular one
    auto text = path ? read_text_file(target) : read_regular_text_file(target);
    if (!text) return std::unexpected(std::move(text.error()).context("reading config from " + display(target)));
    const std::string parse_context = "parsing config TOML from " + display(target);
    auto root = parse_toml(*text);
    if (!root) {
      // The parser's message keeps its position in parentheses, under the same context as type
      // errors.
      return std::unexpected(Error(root.error().message(TomlPosition::InParentheses)).context(parse_context));
    }
    try {
      apply_file(c, *root);
    } catch (const FormError& e) {
      return std::unexpected(Error(e.message).context(parse_context));
    } catch (const std::bad_alloc&) {
      return std::unexpected(out_of_memory_error().context(parse_context));
    }
  }
  // This runs whether or not a file was read.
  apply_env(c);
  return c;
}

TevoConfig TevoConfig::load_or_defaults(const std::optional<Path>& path) {
  auto loaded = load(path);
  // The fallback is defaults() alone, so after a failed load even the environment overrides are
  // not applied.
  return loaded ? std::move(*loaded) : defaults();
}

}  // namespace tevo_core

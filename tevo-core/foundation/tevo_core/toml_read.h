// TOML text to a toml++ table, behind a guard of our own.
//
// toml++ 3.3.0 (the Debian package) has faults that invalid input, and one valid
// form, can reach: its table of non-ASCII white space has gaps (U+00A1-U+0499,
// U+2C5E-U+3057, U+FB26-U+FEFE) that end in __builtin_unreachable() wherever it asks
// whether a code point is white space; assertions fail on a table header or an array
// element that starts with a character no key or value starts with; and nested tables
// are walked and destroyed recursively, so a key of thousands of dotted segments
// overflows the stack. The guard reads the text once, as TOML's grammar lays it out
// (strings, comments, keys, values), before the library sees it:
// - a non-ASCII character outside strings and comments is refused (no valid TOML has
//   one there);
// - in a multi-line basic string, a non-ASCII character right after a backslash is
//   refused (no escape starts with one), and one of the gaps that follows a
//   line-ending backslash is handed over as its \uXXXX escape, the same string;
// - a table header whose key starts with neither a key character nor a quote, and an
//   array element that starts with "}", are refused as the library reports them;
// - tables and arrays nested deeper than kMaxTomlDepth (dotted keys counting one level
//   per segment) are refused.
// Whatever else is wrong the library reports itself.
#pragma once

#include <toml++/toml.h>

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace tevo_core {

// How deep tables and arrays may nest, dotted key segments included.
inline constexpr std::size_t kMaxTomlDepth = 128;

// The two ways a position follows an error's description: the configuration's
// " (line {L}, column {C})" and the templates' " at line {L} column {C}".
enum class TomlPosition { InParentheses, AtLineColumn };

// Why a text is not TOML: the reader's description and where (1-based line and column
// in code points; both 0 when there is no position, as after running out of memory).
struct TomlError {
  std::string description;
  std::size_t line = 0;
  std::size_t column = 0;

  // The description, then the position in the form `form` when there is one.
  std::string message(TomlPosition form) const;
};

// Parses `text` (valid UTF-8) as TOML. Errors: the guard's or toml++'s description,
// "Cannot allocate memory" when memory runs out.
std::expected<toml::table, TomlError> parse_toml(std::string_view text);

}  // namespace tevo_core

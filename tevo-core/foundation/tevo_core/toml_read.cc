#include "tevo_core/toml_read.h"

#include "tevo_core/error.h"
#include "tevo_core/text.h"

#include <fmt/format.h>

#include <cerrno>
#include <new>
#include <optional>
#include <vector>

namespace tevo_core {

namespace {

bool is_bare(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool is_quote(char c) { return c == '"' || c == '\''; }

// The ASCII characters that end a value: white space, line ends and what may follow a
// value. The library reads every other character into the value before it judges it.
bool ends_value(char c) {
  switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ']':
    case '}':
    case ',':
    case '#':
      return true;
    default:
      return false;
  }
}

// The code points whose white-space test in toml++ 3.3.0 reaches __builtin_unreachable().
bool in_table_gap(char32_t c) {
  return (c >= 0xA1 && c <= 0x499) || (c >= 0x2C5E && c <= 0x3057 && c != 0x3000) || (c >= 0xFB26 && c <= 0xFEFE);
}

// The non-ASCII code points toml++ takes for horizontal white space.
bool library_blank(char32_t c) {
  return c == 0xA0 || c == 0x1680 || c == 0x180E || (c >= 0x2000 && c <= 0x200B) || c == 0x202F || c == 0x205F ||
         c == 0x2060 || c == 0x3000 || c == 0xFEFF;
}

// Control flow of the guard: a refusal carries the error; a hand-over means the library
// meets an error of its own at this point and reads no further.
struct Refused {
  TomlError error;
};
struct HandedOver {};

class Guard {
 public:
  explicit Guard(std::string_view text) : t_(text) {}

  // Reads the whole text; the error when it is refused.
  std::optional<TomlError> run() {
    try {
      if (t_.starts_with("\xEF\xBB\xBF")) i_ = copied_ = 3;  // the library skips it too; kept in the text
      document();
    } catch (const Refused& r) {
      return r.error;
    } catch (const HandedOver&) {
      // The library stops here. Should it read on after all, what follows still never
      // shows it a character it cannot judge.
      try {
        rest();
      } catch (const Refused& r) {
        return r.error;
      } catch (const HandedOver&) {
      }
    }
    return std::nullopt;
  }

  // The text for the library: the original, or with the escapes made.
  std::string_view text() {
    if (!rewritten_) return t_;
    if (copied_ < t_.size()) {
      out_.append(t_.substr(copied_));
      copied_ = t_.size();
    }
    return out_;
  }

 private:
  struct Open {
    char kind;          // '[' an array, '{' an inline table
    std::size_t depth;  // of the values (arrays) or the table (inline tables)
  };

  bool eof() const { return i_ >= t_.size(); }
  char byte() const { return t_[i_]; }

  char32_t code_point() const {
    std::size_t pos = i_;
    return decode_utf8(t_, pos).value_or(0xFFFD);
  }

  // Past one code point, counting lines and columns.
  void bump() {
    if (t_[i_] == '\n') {
      ++line_;
      col_ = 1;
    } else {
      ++col_;
    }
    std::size_t pos = i_;
    (void)decode_utf8(t_, pos);
    i_ = pos;
  }

  [[noreturn]] void refuse(std::string description) const { throw Refused{{std::move(description), line_, col_}}; }
  [[noreturn]] static void hand_over() { throw HandedOver{}; }

  static std::string shown(char32_t c) {
    if (c >= 0x20 && c < 0x7F) return std::string(1, static_cast<char>(c));
    if (c < 0x80) return fmt::format("\\u{:04X}", static_cast<unsigned>(c));
    std::string s;
    append_utf8(s, c);
    return s;
  }

  // A character where none of the expected ones stands.
  [[noreturn]] void unexpected() {
    if (eof()) hand_over();
    const char32_t c = code_point();
    if (c >= 0x80)
      refuse(fmt::format("unexpected character '{}' (U+{:04X}) outside a string or comment", shown(c),
                         static_cast<unsigned>(c)));
    hand_over();
  }

  void check_depth(std::size_t depth) const {
    if (depth > kMaxTomlDepth) refuse(fmt::format("tables and arrays nested deeper than {} levels", kMaxTomlDepth));
  }

  bool skip_blank() {
    bool any = false;
    while (!eof() && (byte() == ' ' || byte() == '\t')) {
      bump();
      any = true;
    }
    return any;
  }

  // At "\n" or "\r\n"; a lone CR is the library's error.
  void newline() {
    if (byte() == '\r') {
      bump();
      if (eof() || byte() != '\n') hand_over();
    }
    bump();
  }

  // At "#": to the end of the line, the line end left.
  void comment() {
    while (!eof() && byte() != '\n' && byte() != '\r') bump();
  }

  // Blank space, line ends and comments inside an array.
  void skip_array_space() {
    for (;;) {
      skip_blank();
      if (eof()) hand_over();
      if (byte() == '\n' || byte() == '\r') {
        newline();
      } else if (byte() == '#') {
        comment();
      } else {
        return;
      }
    }
  }

  // At a quote: one string; whether it was a multi-line one.
  bool string() {
    const char q = byte();
    if (t_.compare(i_, 3, q == '"' ? "\"\"\"" : "'''") == 0) {
      for (int k = 0; k < 3; ++k) bump();
      multi_line(q);
      return true;
    }
    bump();
    for (;;) {
      if (eof()) hand_over();
      const char c = byte();
      if (c == q) {
        bump();
        return false;
      }
      if (c == '\n' || c == '\r') hand_over();
      if (q == '"' && c == '\\') {  // the library reads any escape here without a white-space test
        bump();
        if (eof()) hand_over();
      }
      bump();
    }
  }

  // After the opening quotes of a multi-line string, to its end.
  void multi_line(char q) {
    bool trimming = false;  // after a line-ending backslash: white space is dropped
    for (;;) {
      if (eof()) hand_over();
      const char c = byte();
      if (c == q) {
        std::size_t n = 0;
        while (i_ + n < t_.size() && t_[i_ + n] == q) ++n;
        if (n >= 3) {  // the closing quotes, with up to two of the content before them
          for (std::size_t k = 0; k < std::min<std::size_t>(n, 5); ++k) bump();
          return;
        }
        for (std::size_t k = 0; k < n; ++k) bump();
        trimming = false;
        continue;
      }
      if (c == '\n' || c == '\r') {
        newline();
        continue;
      }
      if (q == '"' && c == '\\') {
        bump();
        if (eof()) hand_over();
        const char32_t e = code_point();
        // the library asks whether the escaped character is white space
        if (e >= 0x80) refuse(fmt::format("unknown escape sequence '\\{}'", shown(e)));
        if (e == ' ' || e == '\t' || e == '\n' || e == '\r') {
          skip_blank();
          if (eof()) hand_over();
          if (code_point() >= 0x80)
            refuse("line-ending backslashes must be the last non-whitespace character on the line");
          if (byte() != '\n' && byte() != '\r') hand_over();
          newline();
          trimming = true;
        } else {
          bump();
          trimming = false;
        }
        continue;
      }
      if (trimming && q == '"') {
        const char32_t cp = code_point();
        if (cp == ' ' || cp == '\t' || (cp >= 0x80 && library_blank(cp))) {
          bump();
          continue;
        }
        trimming = false;
        if (cp >= 0x80 && in_table_gap(cp)) {
          escape(cp);  // the same string, without the white-space test
          continue;
        }
      }
      bump();
    }
  }

  // Replaces the code point at the position by its \uXXXX escape in the text handed on.
  void escape(char32_t cp) {
    out_.append(t_.substr(copied_, i_ - copied_));
    out_ += fmt::format("\\u{:04X}", static_cast<unsigned>(cp));
    bump();
    copied_ = i_;
    rewritten_ = true;
  }

  // At a key's first character: its dotted segments, each one level below `depth`.
  std::size_t key(std::size_t depth) {
    std::size_t segments = 0;
    for (;;) {
      if (eof()) hand_over();
      const std::size_t line = line_, col = col_;
      const char c = byte();
      if (is_bare(c)) {
        while (!eof() && is_bare(byte())) bump();
      } else if (is_quote(c)) {
        if (string()) hand_over();  // a multi-line key: the library refuses it
      } else {
        unexpected();
      }
      ++segments;
      if (depth + segments > kMaxTomlDepth) {
        line_ = line;
        col_ = col;
        check_depth(depth + segments);
      }
      skip_blank();
      if (eof() || byte() != '.') return segments;
      bump();
      skip_blank();
    }
  }

  // At "[": a table header; the depth of its table.
  std::size_t header() {
    bump();
    const bool blank = skip_blank();
    if (eof()) hand_over();
    bool array = false;
    if (byte() == '[') {
      if (blank) hand_over();
      bump();
      array = true;
      skip_blank();
      if (eof()) hand_over();
    }
    const char c = byte();
    if (c == ']') hand_over();
    if (!is_bare(c) && !is_quote(c)) {
      if (code_point() >= 0x80) unexpected();
      // the library asserts a key start here
      refuse(fmt::format("expected bare key starting character or string delimiter, saw '{}'", shown(code_point())));
    }
    const std::size_t depth = key(array ? 1 : 0) + (array ? 1 : 0);
    skip_blank();
    if (eof() || byte() != ']') unexpected();
    bump();
    if (array) {
      if (eof() || byte() != ']') unexpected();
      bump();
    }
    return depth;
  }

  // Where the reading of a value stands: at a value's first character, at an array's
  // next element, at an inline table's next key, after a value, or done.
  enum class At { Value, Element, Member, After, Done };

  // The arrays and inline tables open around the position, innermost last, and the
  // depth of the value read next.
  struct Nesting {
    std::vector<Open> open;
    std::size_t depth;
  };

  // At a value's first character: the value, with what it nests.
  void value(std::size_t depth) {
    Nesting n{{}, depth};
    for (At at = At::Value; at != At::Done;) {
      switch (at) {
        case At::Value:
          at = value_start(n);
          break;
        case At::Element:
          at = element(n);
          break;
        case At::Member:
          at = member(n);
          break;
        case At::After:
          at = after_value(n);
          break;
        case At::Done:
          break;
      }
    }
  }

  // At a value's first character: a string or a scalar read whole, or an array or an
  // inline table opened.
  At value_start(Nesting& n) {
    const char c = byte();
    if (is_quote(c)) {
      string();
      return At::After;
    }
    if (c == '[') {
      check_depth(n.depth + 1);
      n.open.push_back({'[', n.depth + 1});
      bump();
      return At::Element;
    }
    if (c == '{') {
      n.open.push_back({'{', n.depth});
      bump();
      skip_blank();
      if (eof()) hand_over();
      if (byte() != '}') return At::Member;
      bump();
      n.open.pop_back();
      return At::After;
    }
    if (ends_value(c)) unexpected();
    // a number, boolean, inf/nan or date-time: up to the next character that ends a
    // value, each one read by the library (a date and a time may stand apart by one blank)
    const std::size_t start = i_;
    scan_value();
    if (i_ - start == 10 && t_[start + 4] == '-' && t_[start + 7] == '-' && !eof() && byte() == ' ') {
      bump();
      scan_value();
    }
    return At::After;
  }

  // In an array, before an element or its closing bracket.
  At element(Nesting& n) {
    skip_array_space();
    const char c = byte();
    if (c == ']') {
      bump();
      n.open.pop_back();
      return At::After;
    }
    if (c == '}') refuse("expected value, saw '}'");  // the library asserts a value start here
    if (c == ',') hand_over();
    n.depth = n.open.back().depth;
    return At::Value;
  }

  // In an inline table, at a key/value pair: the key and "=".
  At member(Nesting& n) {
    skip_blank();
    if (eof() || !(is_bare(byte()) || is_quote(byte()))) unexpected();
    const std::size_t table = n.open.back().depth;
    const std::size_t segments = key(table);
    if (eof() || byte() != '=') unexpected();
    bump();
    skip_blank();
    if (eof()) hand_over();
    n.depth = table + segments;
    return At::Value;
  }

  // After a value: the comma before the next element or pair, or the end of the array
  // or inline table that holds it; done outside them.
  At after_value(Nesting& n) {
    if (n.open.empty()) return At::Done;
    const char kind = n.open.back().kind;
    if (kind == '[') {
      skip_array_space();
    } else {
      skip_blank();
      if (eof()) hand_over();
    }
    const char c = byte();
    if (c == ',') {
      bump();
      return kind == '[' ? At::Element : At::Member;
    }
    if ((c == ']' && kind == '[') || (c == '}' && kind == '{')) {
      bump();
      n.open.pop_back();
      return At::After;
    }
    unexpected();
  }

  void scan_value() {
    while (!eof() && !ends_value(byte())) {
      if (code_point() >= 0x80) unexpected();
      bump();
    }
  }

  // What may follow a header or a key/value pair on its line.
  void end_of_line() {
    skip_blank();
    if (eof()) return;
    if (byte() == '#') comment();
    if (eof() || byte() == '\n' || byte() == '\r') return;
    unexpected();
  }

  void document() {
    std::size_t table = 0;  // the depth of the table the last header opened
    for (;;) {
      skip_blank();
      if (eof()) return;
      const char c = byte();
      if (c == '\n' || c == '\r') {
        newline();
      } else if (c == '#') {
        comment();
      } else if (c == '[') {
        table = header();
        end_of_line();
      } else if (is_bare(c) || is_quote(c)) {
        const std::size_t segments = key(table);
        if (eof() || byte() != '=') unexpected();
        bump();
        skip_blank();
        if (eof()) hand_over();
        value(table + segments);
        end_of_line();
      } else {
        unexpected();
      }
    }
  }

  // After a hand-over: strings and comments as they stand, no character the library
  // cannot judge outside them.
  void rest() {
    while (!eof()) {
      const char c = byte();
      if (c == '#') {
        comment();
      } else if (is_quote(c)) {
        string();
      } else if (code_point() >= 0x80) {
        unexpected();
      } else {
        bump();
      }
    }
  }

  std::string_view t_;
  std::size_t i_ = 0;
  std::size_t line_ = 1;
  std::size_t col_ = 1;
  std::string out_;
  std::size_t copied_ = 0;
  bool rewritten_ = false;
};

}  // namespace

std::string TomlError::message(TomlPosition form) const {
  if (line == 0) return description;
  if (form == TomlPosition::InParentheses) return fmt::format("{} (line {}, column {})", description, line, column);
  return fmt::format("{} at line {} column {}", description, line, column);
}

std::expected<toml::table, TomlError> parse_toml(std::string_view text) {
  try {
    Guard guard(text);
    if (auto refused = guard.run()) return std::unexpected(std::move(*refused));
    try {
      return toml::parse(guard.text());
    } catch (const toml::parse_error& e) {
      const auto& where = e.source().begin;
      return std::unexpected(TomlError{std::string(e.description()), where.line, where.column});
    }
  } catch (const std::bad_alloc&) {
    return std::unexpected(TomlError{sys_message(ENOMEM)});
  }
}

}  // namespace tevo_core

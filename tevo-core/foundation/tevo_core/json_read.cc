#include "tevo_core/json_read.h"

#include "tevo_core/numbers.h"
#include "tevo_core/text.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <limits>
#include <new>

namespace tevo_core {
namespace json_read {

namespace {

// Skips one container: nested containers only move a counter, so skipping costs
// no frames and knows no depth limit.
class SkipFrame final : public Frame {
 public:
  bool key(Reader&, std::string&) override { return true; }
  bool skips_next() const override { return true; }
  bool value(Reader&, const Event& e) override {
    if (e.kind == Event::Kind::Object || e.kind == Event::Kind::Array) ++nested_;
    return true;
  }
  bool end(Reader& r) override {
    if (nested_ == 0) {
      r.pop();
    } else {
      --nested_;
    }
    return true;
  }

 private:
  std::size_t nested_ = 0;
};

// Builds a generic array or object; a repeated key keeps its last value.
class DomFrame final : public Frame {
 public:
  explicit DomFrame(Json& container) : container_(container) {}
  bool key(Reader&, std::string& k) override {
    Json& slot = container_[std::move(k)];
    slot = nullptr;
    current_ = &slot;
    return true;
  }
  bool value(Reader& r, const Event& e) override {
    if (container_.is_array()) {
      container_.push_back(nullptr);
      return Value<Json>::read(r, container_.back(), e);
    }
    return Value<Json>::read(r, *current_, e);
  }
  bool end(Reader& r) override {
    r.pop();
    return true;
  }
  Json* building() override { return &container_; }

 private:
  Json& container_;
  Json* current_ = nullptr;
};

// Whether byte `pos` of `text` lies inside a string, judged by the quotes and escapes
// before it (the text before a parser error is well-formed up to that point).
bool in_string(std::string_view text, std::size_t pos) {
  bool inside = false;
  for (std::size_t i = 0; i < pos; ++i) {
    if (inside && text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      inside = !inside;
    }
  }
  return inside;
}

// What a value looked like, for "invalid type: {}, expected {}".
std::string describe(const Event& e) {
  switch (e.kind) {
    case Event::Kind::Null:
      return "null";
    case Event::Kind::Bool:
      return e.b ? "boolean `true`" : "boolean `false`";
    case Event::Kind::Unsigned:
      return "integer `" + std::to_string(e.u) + "`";
    case Event::Kind::Integer:
      return "integer `" + std::to_string(e.i) + "`";
    case Event::Kind::Float:
      return "floating point `" + format_double(e.d, FloatStyle::FieldText) + "`";
    case Event::Kind::String: {
      std::string out = "string ";
      append_json_string(out, lossy_utf8(*e.s));
      return out;
    }
    case Event::Kind::Object:
      return "map";
    case Event::Kind::Array:
      return "sequence";
  }
  return "value";
}

bool is_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether `t` is one JSON number: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool json_number(std::string_view t) {
  std::size_t i = 0;
  auto digits = [&] {
    const std::size_t from = i;
    while (i < t.size() && is_digit(t[i])) ++i;
    return i > from;
  };
  if (i < t.size() && t[i] == '-') ++i;
  if (i < t.size() && t[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == t.size();
}

// Whether the number text `t` is too large for a double, as the parser would find.
bool too_large(std::string_view t) {
  // a double holds every number below 1e308 written with fewer than 309 digits
  if (t.size() < 309 && t.find_first_of("eE") == std::string_view::npos) return false;
  if (!json_number(t)) return false;  // the parser reports it as it stands
  const std::string copy(t);
  return !std::isfinite(std::strtod(copy.c_str(), nullptr));
}

// The number tokens outside strings that do not fit a double, in text order. Strings
// are passed over by their quotes and escapes; whatever else is malformed the parser
// reports itself.
std::vector<Reader::Span> numbers_too_large(std::string_view text) {
  std::vector<Reader::Span> out;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const char c = *p;
    if (c == '"') {
      for (++p; p < end && *p != '"'; ++p)
        if (*p == '\\' && p + 1 < end) ++p;
      if (p < end) ++p;
    } else if (c == '-' || is_digit(c)) {
      const char* from = p;
      while (p < end && is_number_char(*p)) ++p;
      if (too_large(std::string_view(from, static_cast<std::size_t>(p - from)))) out.push_back({from, p});
    } else {
      ++p;
    }
  }
  return out;
}

// The description of a parser exception without nlohmann's prefix and position.
std::string parser_message(const nlohmann::detail::exception& ex) {
  if (ex.id == 406) return "number out of range";
  std::string_view what = ex.what();
  if (auto close = what.find("] "); close != std::string_view::npos) what.remove_prefix(close + 2);
  if (what.starts_with("parse error")) {
    if (auto colon = what.find(": "); colon != std::string_view::npos) what.remove_prefix(colon + 2);
  }
  return lossy_utf8(what);
}

}  // namespace

bool Frame::key(Reader& r, std::string&) { return r.fail("unexpected key"); }

Reader::Reader(std::string_view text, int max_depth) : text_(text), max_depth_(max_depth), furthest_(text.data()) {}

Reader::~Reader() = default;

bool Reader::run(std::unique_ptr<Frame> root) {
  bool ok = false;
  try {
    stack_.push_back({std::move(root), false});
    if (text_.starts_with("\xEF\xBB\xBF")) {
      mark_ = 1;
      return fail("expected value");
    }
    too_large_ = numbers_too_large(text_);
    const char* begin = text_.data();
    const Span* spans = too_large_.data();
    ok = Json::sax_parse(CountingIterator(begin, &furthest_, spans, spans + too_large_.size()),
                         CountingIterator(begin + text_.size(), &furthest_), this, Json::input_format_t::json,
                         /*strict=*/true, /*ignore_comments=*/false);
    // The parser takes a NUL byte outside a string for the end of the text; the text is
    // parsed whole, so a NUL left after the value is a character that is not white space.
    // (Inside a string a raw NUL is a control character, refused by the parser.)
    if (ok) {
      if (auto nul = text_.find('\0'); nul != std::string_view::npos) {
        mark_ = nul;
        ok = fail("trailing characters");
      }
    }
  } catch (const std::bad_alloc&) {
    out_of_memory_ = true;  // the message is made once the partial value is gone
  } catch (const std::exception& ex) {
    if (!error_) error_ = lossy_utf8(ex.what());
  }
  if (!ok) release_partial();
  return ok;
}

// Empties the generic value being built, from its outermost frame: its destruction
// then needs no memory, which may have run out.
void Reader::release_partial() {
  for (auto& entry : stack_) {
    if (Json* v = entry.frame->building()) {
      release_json(*v);
      return;
    }
  }
}

Error Reader::take_error() {
  stack_.clear();
  if (out_of_memory_) return out_of_memory_error();
  return Error(error_ ? std::move(*error_) : std::string("invalid JSON"));
}

bool Reader::push(std::unique_ptr<Frame> frame, bool counted) {
  if (counted && ++depth_ > max_depth_) return fail("recursion limit exceeded");
  stack_.push_back({std::move(frame), counted});
  return true;
}

void Reader::pop() {
  if (stack_.back().counted) --depth_;
  stack_.pop_back();
}

bool Reader::skip(const Event& e) {
  if (e.kind == Event::Kind::Object || e.kind == Event::Kind::Array)
    return push(std::make_unique<SkipFrame>(), /*counted=*/false);
  return true;
}

std::string Reader::at(std::size_t offset) const {
  offset = std::min(offset, text_.size());
  const std::string_view before = text_.substr(0, offset);
  const auto line = 1 + std::count(before.begin(), before.end(), '\n');
  const auto nl = before.rfind('\n');
  const auto column = nl == std::string_view::npos ? offset : offset - nl - 1;
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

void Reader::mark(bool after_number) {
  mark_ = static_cast<std::size_t>(furthest_ - text_.data());
  // the lexer reads one byte past a number unless the number ends the text
  if (after_number && mark_ > 0 && !is_number_char(text_[mark_ - 1])) --mark_;
}

bool Reader::fail(std::string_view msg) {
  if (!error_) error_ = std::string(msg) + at(mark_);
  return false;
}

bool Reader::invalid_type(const Event& e, std::string_view expected) {
  return fail("invalid type: " + describe(e) + ", expected " + std::string(expected));
}

bool Reader::invalid_value(const Event& e, std::string_view expected) {
  return fail("invalid value: " + describe(e) + ", expected " + std::string(expected));
}

bool Reader::unknown_variant(std::string_view got, std::span<const std::string_view> names) {
  std::string msg = "unknown variant `" + lossy_utf8(got) + "`, ";
  if (names.empty()) {
    msg += "there are no variants";
  } else if (names.size() == 1) {
    msg += "expected `" + std::string(names[0]) + "`";
  } else if (names.size() == 2) {
    msg += "expected `" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  } else {
    std::vector<std::string> quoted;
    quoted.reserve(names.size());
    for (std::string_view n : names) quoted.push_back("`" + std::string(n) + "`");
    msg += "expected one of " + join(quoted, ", ");
  }
  return fail(msg);
}

bool Reader::dispatch(const Event& e) {
  if (root_done_) return fail("trailing characters");
  const bool ok = stack_.back().frame->value(*this, e);
  if (ok && stack_.size() == 1) root_done_ = true;
  return ok;
}

bool Reader::end_container() {
  mark();
  const bool ok = stack_.back().frame->end(*this);
  if (ok && stack_.size() == 1) root_done_ = true;
  return ok;
}

bool Reader::null() {
  mark();
  return dispatch({.kind = Event::Kind::Null});
}

bool Reader::boolean(bool v) {
  mark();
  return dispatch({.kind = Event::Kind::Bool, .b = v});
}

// A number event: the parser's own, or the stand-in of a number too large for a
// double, which only a skipped value may hold.
bool Reader::number(const Event& e) {
  if (next_too_large_ < too_large_.size() && furthest_ > too_large_[next_too_large_].begin) {
    const Span span = too_large_[next_too_large_++];
    mark_ = static_cast<std::size_t>(span.end - text_.data());
    if (root_done_) return fail("trailing characters");
    if (!stack_.back().frame->skips_next()) return fail("number out of range");
    return dispatch({.kind = Event::Kind::Null});
  }
  mark(true);
  return dispatch(e);
}

bool Reader::number_integer(std::int64_t v) {
  // non-negative integers arrive as unsigned; a zero here was written "-0"
  if (v == 0) return number({.kind = Event::Kind::Float, .d = -0.0});
  return number({.kind = Event::Kind::Integer, .i = v});
}

bool Reader::number_unsigned(std::uint64_t v) { return number({.kind = Event::Kind::Unsigned, .u = v}); }

bool Reader::number_float(double v, const std::string&) { return number({.kind = Event::Kind::Float, .d = v}); }

bool Reader::string(std::string& v) {
  mark();
  return dispatch({.kind = Event::Kind::String, .s = &v});
}

bool Reader::binary(Json::binary_t&) {
  mark();
  return fail("unexpected binary value");
}

bool Reader::start_object(std::size_t) {
  mark();
  return dispatch({.kind = Event::Kind::Object});
}

bool Reader::key(std::string& k) {
  mark();
  return stack_.back().frame->key(*this, k);
}

bool Reader::end_object() { return end_container(); }

bool Reader::start_array(std::size_t) {
  mark();
  return dispatch({.kind = Event::Kind::Array});
}

bool Reader::end_array() { return end_container(); }

bool Reader::parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
  mark_ = position;
  if (root_done_) return fail("trailing characters");
  // the parser stopped at a NUL byte it took for the end of the text
  if (position > 0 && position <= text_.size() && text_[position - 1] == '\0' && !in_string(text_, position - 1))
    return fail("NUL byte outside a string");
  return fail(parser_message(ex));
}

// Scalar readers.

bool Value<std::string>::read(Reader& r, std::string& out, const Event& e) {
  if (e.kind != Event::Kind::String) return r.invalid_type(e, "a string");
  out = std::move(*e.s);
  return true;
}

bool Value<bool>::read(Reader& r, bool& out, const Event& e) {
  if (e.kind != Event::Kind::Bool) return r.invalid_type(e, "a boolean");
  out = e.b;
  return true;
}

bool Value<std::uint64_t>::read(Reader& r, std::uint64_t& out, const Event& e) {
  if (e.kind == Event::Kind::Unsigned) {
    out = e.u;
    return true;
  }
  if (e.kind == Event::Kind::Integer) return r.invalid_value(e, "u64");
  return r.invalid_type(e, "u64");
}

bool Value<std::int64_t>::read(Reader& r, std::int64_t& out, const Event& e) {
  if (e.kind == Event::Kind::Integer) {
    out = e.i;
    return true;
  }
  if (e.kind == Event::Kind::Unsigned) {
    if (e.u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return r.invalid_value(e, "i64");
    out = static_cast<std::int64_t>(e.u);
    return true;
  }
  return r.invalid_type(e, "i64");
}

bool Value<double>::read(Reader& r, double& out, const Event& e) {
  switch (e.kind) {
    case Event::Kind::Float:
      out = e.d;
      return true;
    case Event::Kind::Unsigned:
      out = static_cast<double>(e.u);
      return true;
    case Event::Kind::Integer:
      out = static_cast<double>(e.i);
      return true;
    default:
      return r.invalid_type(e, "f64");
  }
}

bool Value<Path>::read(Reader& r, Path& out, const Event& e) {
  if (e.kind != Event::Kind::String) return r.invalid_type(e, "a path string");
  if (e.s->find('\0') != std::string::npos) return r.invalid_value(e, "a path without NUL bytes");
  out = Path(std::move(*e.s));
  return true;
}

bool Value<SysNanos>::read(Reader& r, SysNanos& out, const Event& e) {
  if (e.kind != Event::Kind::String) return r.invalid_type(e, "an RFC 3339 date-time string");
  auto t = parse_rfc3339(*e.s);
  if (!t) return r.invalid_value(e, "an RFC 3339 date-time");
  out = *t;
  return true;
}

bool Value<Json>::read(Reader& r, Json& out, const Event& e) {
  switch (e.kind) {
    case Event::Kind::Null:
      out = nullptr;
      return true;
    case Event::Kind::Bool:
      out = e.b;
      return true;
    case Event::Kind::Unsigned:
      out = e.u;
      return true;
    case Event::Kind::Integer:
      out = e.i;
      return true;
    case Event::Kind::Float:
      out = e.d;
      return true;
    case Event::Kind::String:
      out = std::move(*e.s);
      return true;
    case Event::Kind::Object:
      out = Json::object();
      return r.push(std::make_unique<DomFrame>(out));
    case Event::Kind::Array:
      out = Json::array();
      return r.push(std::make_unique<DomFrame>(out));
  }
  return false;
}

}  // namespace json_read

Result<Json> read_json_value(std::string_view text, int max_depth) {
  return json_read::read_json<Json>(text, max_depth);
}

}  // namespace tevo_core

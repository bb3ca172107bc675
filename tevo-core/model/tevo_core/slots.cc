#include "tevo_core/slots.h"

#include "tevo_core/text.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace tevo_core {

namespace {

constexpr std::string_view kMarkerOpen = "{{AGENT:";
constexpr std::string_view kEnvelopeKey = "TEVO:SLOT";
constexpr std::size_t npos = std::string_view::npos;

[[noreturn]] void defect(std::string_view what) {
  std::fflush(stdout);
  std::fprintf(stderr, "%.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

Regex compile_constant(std::string_view source, const char* name) {
  auto re = Regex::compile(source, /*jit=*/true);
  if (!re) defect(fmt::format("compile-time-constant {}", name));
  return std::move(*re);
}

// The constant patterns cannot backtrack far (every repeat stops at a character
// the next item refuses), so an engine error here is a defect of the program.
template <class T>
T checked(Result<T> r) {
  if (!r) defect(fmt::format("slot pattern match failed: {}", r.error().outermost()));
  return std::move(*r);
}

// The leftmost match at or after `from` of a marker pattern: the shared one, or
// the per-name one of a name without pattern syntax or braces. Such a match opens
// with "{{AGENT:" and closes with "}}" at the first "}" after that opening (nothing
// in between may be a "}"), so every opening whose first "}" is not doubled is
// passed over without running the engine, and each run stops at that "}}": the
// scan of a line stays linear however many openings it holds.
Result<std::optional<RegexMatch>> find_marker(RegexMatcher& m, std::string_view line, std::size_t from) {
  constexpr std::string_view open = "{{AGENT:";
  std::size_t close = std::string_view::npos;  // first "}" after the current opening
  for (std::size_t s = line.find(open, from); s != std::string_view::npos; s = line.find(open, s + 1)) {
    if (close == std::string_view::npos || close < s + open.size()) {
      close = line.find('}', s + open.size());
      if (close == std::string_view::npos) break;
    }
    if (close + 1 >= line.size() || line[close + 1] != '}') {
      s = close;  // every opening before this lone "}" fails at it
      continue;
    }
    auto hit = m.match_at(line.substr(0, close + 2), s);
    if (!hit || *hit) return hit;
  }
  return std::optional<RegexMatch>{};
}

// The first occurrence of `key` in `text` at or after `from`, else npos.
std::size_t find_key(std::string_view text, std::string_view key, std::size_t from) {
  if (from >= text.size()) return npos;
  const void* hit = ::memmem(text.data() + from, text.size() - from, key.data(), key.size());
  return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()) : npos;
}

// Finds successive occurrences of one key, remembering the last search.
class KeyFinder {
 public:
  KeyFinder(std::string_view text, std::string_view key) : text_(text), key_(key) {}
  // The first occurrence at or after `from`.
  std::size_t next(std::size_t from) {
    if (!searched_ || (found_ != npos && found_ < from) || from < from_) {
      found_ = find_key(text_, key_, from);
      from_ = from;
      searched_ = true;
    }
    return found_;
  }

 private:
  std::string_view text_, key_;
  std::size_t found_ = npos, from_ = 0;
  bool searched_ = false;
};

// One line of a text: its number, its bytes [begin, end) where `end` is the
// offset of its LF (or the text's end), its text without the LF and a CR before
// it, and the offset of the next line.
struct LineRef {
  std::size_t number = 0;
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t next = 0;
  std::string_view text;
};

LineRef line_from(std::string_view text, std::size_t begin, std::size_t number) {
  LineRef l;
  l.number = number;
  l.begin = begin;
  const void* lf = std::memchr(text.data() + begin, '\n', text.size() - begin);
  l.end = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - text.data()) : text.size();
  l.next = lf ? l.end + 1 : text.size();
  std::size_t stop = l.end;
  if (lf && stop > begin && text[stop - 1] == '\r') --stop;
  l.text = text.substr(begin, stop - begin);
  return l;
}

// Walks forward through the lines of a text, counting them on the way.
class LineWalker {
 public:
  explicit LineWalker(std::string_view text) : text_(text) {}
  // The line holding byte `pos`; positions never go back before the last line returned.
  LineRef at(std::size_t pos) {
    while (true) {
      const void* lf = std::memchr(text_.data() + begin_, '\n', pos - begin_);
      if (!lf) break;
      begin_ = static_cast<std::size_t>(static_cast<const char*>(lf) - text_.data()) + 1;
      ++number_;
    }
    return line_from(text_, begin_, number_);
  }

 private:
  std::string_view text_;
  std::size_t begin_ = 0;
  std::size_t number_ = 1;
};

// Walks the lines that hold a marker opening or an envelope keyword, in order;
// no other line can be a START or END line or hold a marker.
class CandidateLines {
 public:
  explicit CandidateLines(std::string_view text)
      : text_(text), markers_(text, kMarkerOpen), envelopes_(text, kEnvelopeKey), walk_(text) {}
  // The next candidate line starting at or after byte `from` (a line start), if any.
  std::optional<LineRef> next(std::size_t from) {
    std::size_t p = std::min(markers_.next(from), envelopes_.next(from));
    if (p == npos) return std::nullopt;
    return walk_.at(p);
  }

 private:
  std::string_view text_;
  KeyFinder markers_, envelopes_;
  LineWalker walk_;
};

// Names compared as views, without building strings for a lookup.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using NameSet = std::unordered_set<std::string, NameHash, std::equal_to<>>;

// The one START/END check: trimmed form, cheap pre-tests, then the pattern.
std::optional<std::string_view> envelope_name(std::string_view line, const Regex& re) {
  if (line.find(kEnvelopeKey) == npos) return std::nullopt;
  std::string_view t = trim_ws(line);
  // Bytes that are not UTF-8 match no item of the pattern, but its anchors would
  // take them for the line's end: such a line is no envelope line.
  if (!t.starts_with("<!--") || !t.ends_with("-->") || !valid_utf8(t)) return std::nullopt;
  RegexMatcher m(re);
  auto hit = checked(m.find(t));
  if (!hit) return std::nullopt;
  return hit->group(t, 1);
}

template <class Set>
void collect_names(std::string_view text, Set& names) {
  LineWalker walk(text);
  KeyFinder env(text, kEnvelopeKey);
  for (std::size_t p = env.next(0); p != npos;) {
    LineRef l = walk.at(p);
    if (auto n = envelope_start_name(l.text)) names.emplace(*n);
    p = env.next(l.next);
  }
}

// The number of occurrences of `key`: a bound for the entries a scan can report.
std::size_t count_key(std::string_view text, std::string_view key) {
  std::size_t n = 0;
  for (std::size_t p = find_key(text, key, 0); p != npos; p = find_key(text, key, p + key.size())) ++n;
  return n;
}

NameSet names_of(std::string_view text) {
  NameSet names;
  collect_names(text, names);
  return names;
}

SlotMarker to_marker(std::string_view line, const RegexMatch& m) {
  SlotMarker s;
  s.start = m.whole().start;
  s.end = m.whole().end;
  s.name = *m.group(line, 1);
  if (auto d = m.group(line, 2)) s.description = trim_ws(*d);
  return s;
}

// Scans lines for markers with one reusable match state.
class MarkerScanner {
 public:
  MarkerScanner() : m_(slot_regex()) {}

  std::optional<SlotMarker> first(std::string_view line) {
    auto hit = checked(find_marker(m_, line, 0));
    if (!hit) return std::nullopt;
    return to_marker(line, *hit);
  }

  // Calls `f` for every marker of the line, leftmost first.
  template <class F>
  void each(std::string_view line, F&& f) {
    for (std::size_t from = 0;;) {
      auto hit = checked(find_marker(m_, line, from));
      if (!hit) break;
      f(to_marker(line, *hit));
      from = hit->whole().end;  // a marker is never empty
    }
  }

 private:
  RegexMatcher m_;
};

// Code lines are only needed where a marker or an envelope line stands; a text
// without them is not parsed.
class LazyCodeLines {
 public:
  explicit LazyCodeLines(std::string_view text) : text_(text) {}
  bool contains(std::size_t line) {
    if (!ranges_) ranges_ = code_block_ranges(text_, kCodeBlockPieceBytes);
    return in_ranges(*ranges_, line);
  }

 private:
  std::string_view text_;
  std::optional<CodeLineRanges> ranges_;
};

// Appends text[a, b) as rebuilt lines would give it: every CR before an LF dropped.
void append_lines(std::string& out, std::string_view text, std::size_t a, std::size_t b) {
  while (a < b) {
    const void* cr = std::memchr(text.data() + a, '\r', b - a);
    std::size_t at = cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - text.data()) : b;
    out.append(text.data() + a, at - a);
    if (at == b) break;
    if (!(at + 1 < text.size() && text[at + 1] == '\n')) out += '\r';  // a lone CR stays
    a = at + 1;
  }
}

// The END line of `name` at or after byte `from` (a line start), if any.
std::optional<LineRef> find_end(CandidateLines& lines, std::size_t from, std::string_view name) {
  for (auto l = lines.next(from); l; l = lines.next(l->next))
    if (is_envelope_end(l->text, name)) return l;
  return std::nullopt;
}

// The END line of `name` at or after byte `from` that stands outside code blocks, if any.
std::optional<LineRef> find_end_outside_code(CandidateLines& lines, std::size_t from, std::string_view name,
                                             LazyCodeLines& code) {
  for (auto l = lines.next(from); l; l = lines.next(l->next))
    if (is_envelope_end(l->text, name) && !code.contains(l->number)) return l;
  return std::nullopt;
}

// True when `l` is a START line of `name` outside code blocks: one that fill_slot
// treats as an envelope (an example of an envelope inside a code block is text).
bool real_start(const LineRef& l, std::string_view name, LazyCodeLines& code) {
  return is_envelope_start(l.text, name) && !code.contains(l.number);
}

bool has_real_start(std::string_view text, std::string_view name, LazyCodeLines& code) {
  CandidateLines lines(text);
  for (auto l = lines.next(0); l; l = lines.next(l->next))
    if (real_start(*l, name, code)) return true;
  return false;
}

Result<std::string> legacy_fill(std::string_view text, std::string_view name, std::string_view value,
                                LazyCodeLines& code);

// True when `name` has no regular-expression syntax, so its per-name pattern
// can only match where the literal "{{AGENT:" stands.
bool plain_name(std::string_view name) { return name.find_first_of("\\^$.[]|()?*+{}") == npos; }

Error pattern_error(std::string_view name, const Error& cause) {
  return Error(fmt::format("invalid slot name pattern for '{}': {}", name, cause.outermost()));
}

// Does the per-name pattern of a name without pattern syntax match anywhere in a
// line of text[a, b)?
Result<bool> name_pattern_hits(std::string_view text, std::size_t a, std::size_t b, const Regex& re) {
  RegexMatcher m(re);
  KeyFinder markers(text, kMarkerOpen);
  for (std::size_t p = markers.next(a); p != npos && p < b;) {
    std::size_t begin = text.rfind('\n', p);
    begin = begin == npos ? 0 : begin + 1;
    LineRef l = line_from(text, std::max(begin, a), 0);
    auto hit = find_marker(m, l.text, 0);
    if (!hit) return std::unexpected(std::move(hit.error()));
    if (*hit) return true;
    p = markers.next(l.next);
  }
  return false;
}

}  // namespace

const Regex& slot_regex() {
  static const Regex re = compile_constant(SLOT_REGEX, "SLOT_REGEX");
  return re;
}

const Regex& envelope_start_re() {
  static const Regex re = compile_constant(ENVELOPE_START_RE, "ENVELOPE_START_RE");
  return re;
}

const Regex& envelope_end_re() {
  static const Regex re = compile_constant(ENVELOPE_END_RE, "ENVELOPE_END_RE");
  return re;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t pos = 0; pos < text.size();) {
    LineRef l = line_from(text, pos, 0);
    lines.push_back(l.text);
    pos = l.next;
  }
  return lines;
}

std::string join_lines(const std::vector<std::string_view>& lines, bool final_lf) {
  std::size_t size = lines.size() + 1;
  for (std::string_view l : lines) size += l.size();
  std::string out;
  out.reserve(size);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  if (final_lf) out += '\n';
  return out;
}

bool ends_with_lf(std::string_view text) { return !text.empty() && text.back() == '\n'; }

std::vector<SlotMarker> line_markers(std::string_view line) {
  std::vector<SlotMarker> out;
  MarkerScanner().each(line, [&](SlotMarker m) { out.push_back(m); });
  return out;
}

std::optional<SlotMarker> first_marker(std::string_view line) { return MarkerScanner().first(line); }

std::optional<std::string_view> envelope_start_name(std::string_view line) {
  return envelope_name(line, envelope_start_re());
}

std::optional<std::string_view> envelope_end_name(std::string_view line) {
  return envelope_name(line, envelope_end_re());
}

bool is_envelope_start(std::string_view line, std::string_view name) {
  auto n = envelope_start_name(line);
  return n && *n == name;
}

bool is_envelope_end(std::string_view line, std::string_view name) {
  auto n = envelope_end_name(line);
  return n && *n == name;
}

std::string envelope_start_line(std::string_view name) { return fmt::format("<!-- TEVO:SLOT {} START -->", name); }

std::string envelope_end_line(std::string_view name) { return fmt::format("<!-- TEVO:SLOT {} END -->", name); }

std::unordered_set<std::string> envelope_names(std::string_view text) {
  std::unordered_set<std::string> names;
  collect_names(text, names);
  return names;
}

std::string slot_name_pattern(std::string_view name) {
  std::string p = "\\{\\{AGENT:";
  p += name;
  p += "(?:" TEVO_SLOT_S "*\\x{2014}" TEVO_SLOT_S "*[^}]*)?\\}\\}";
  return p;
}

Result<Regex> compile_slot_name_pattern(std::string_view name) {
  auto re = Regex::compile(slot_name_pattern(name));
  if (!re) return std::unexpected(pattern_error(name, re.error()));
  return re;
}

std::vector<SlotInfo> find_slots(std::string_view text) {
  std::vector<SlotInfo> out;
  out.reserve(count_key(text, kMarkerOpen));
  const NameSet names = names_of(text);
  LazyCodeLines code(text);
  MarkerScanner scan;
  LineWalker walk(text);
  KeyFinder markers(text, kMarkerOpen);
  for (std::size_t p = markers.next(0); p != npos;) {
    LineRef l = walk.at(p);
    scan.each(l.text, [&](const SlotMarker& m) {
      SlotInfo s;
      s.name = std::string(m.name);
      if (m.description) s.description = std::string(*m.description);
      s.line = l.number;
      s.in_code_block = code.contains(l.number);
      s.legacy = !names.contains(m.name);
      out.push_back(std::move(s));
    });
    p = markers.next(l.next);
  }
  return out;
}

std::vector<SlotInfo> list_empty(std::string_view text) {
  std::vector<SlotInfo> out;
  out.reserve(count_key(text, kMarkerOpen));
  const NameSet names = names_of(text);
  LazyCodeLines code(text);
  MarkerScanner scan;
  CandidateLines lines(text);
  CandidateLines body_lines(text);
  std::optional<LineRef> l = lines.next(0);
  while (l) {
    if (code.contains(l->number)) {
      l = lines.next(l->next);
      continue;
    }
    if (auto start = envelope_start_name(l->text)) {
      // The body runs to the first later END line of the name, or to the text's end.
      const std::string_view name = *start;
      const std::size_t body = l->next;
      std::optional<LineRef> end = find_end(lines, body, name);
      const std::size_t body_end = end ? end->begin : text.size();
      bool own_marker = false;
      std::optional<std::string> description;
      for (auto b = body_lines.next(body); b && b->begin < body_end; b = body_lines.next(b->next)) {
        auto first = scan.first(b->text);
        if (first && first->name == name) {
          own_marker = true;
          if (first->description) {
            description = std::string(*first->description);
            break;
          }
        }
      }
      if (own_marker || is_blank(text.substr(body, body_end - body))) {
        SlotInfo s;
        s.name = std::string(name);
        s.description = std::move(description);
        s.line = l->number;
        out.push_back(std::move(s));
      }
      if (!end) break;  // the body ran to the end of the text
      l = lines.next(end->next);
      continue;
    }
    scan.each(l->text, [&](const SlotMarker& m) {
      if (names.contains(m.name)) return;
      SlotInfo s;
      s.name = std::string(m.name);
      if (m.description) s.description = std::string(*m.description);
      s.line = l->number;
      s.legacy = true;
      out.push_back(std::move(s));
    });
    l = lines.next(l->next);
  }
  return out;
}

std::string expand_slot_envelopes(std::string_view text) {
  const NameSet names = names_of(text);
  LazyCodeLines code(text);
  MarkerScanner scan;
  LineWalker walk(text);
  KeyFinder markers(text, kMarkerOpen);
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  std::size_t copied = 0;
  for (std::size_t p = markers.next(0); p != npos;) {
    LineRef l = walk.at(p);
    p = markers.next(l.next);
    if (code.contains(l.number)) continue;
    auto first = scan.first(l.text);
    if (!first || names.contains(first->name)) continue;
    append_lines(out, text, copied, l.begin);
    out += envelope_start_line(first->name);
    out += '\n';
    out += l.text;
    out += '\n';
    out += envelope_end_line(first->name);
    copied = l.end;  // the line's LF, if any, follows the END line
  }
  append_lines(out, text, copied, text.size());
  return out;
}

bool has_envelope(std::string_view text, std::string_view name) {
  LazyCodeLines code(text);
  return has_real_start(text, name, code);
}

Result<std::string> fill_slot(std::string_view text, std::string_view name, std::string_view value, bool replace) {
  // START and END lines on code lines are examples, not envelopes: they pick no
  // mode and bound no body, so a fill fills what list_empty reports.
  LazyCodeLines code(text);
  if (!has_real_start(text, name, code)) return legacy_fill(text, name, value, code);

  CandidateLines walk(text);
  for (auto l = walk.next(0); l;) {
    if (!real_start(*l, name, code)) {
      l = walk.next(l->next);
      continue;
    }
    const std::size_t body = l->next;
    // Without its END line the body would be the rest of the document, other
    // slots included: refused rather than swallowed.
    std::optional<LineRef> end = find_end_outside_code(walk, body, name, code);
    if (!end) return fail(fmt::format("slot '{}' has a START line without an END line", name));
    const std::size_t body_end = end->begin;
    auto re = compile_slot_name_pattern(name);
    if (!re) return std::unexpected(std::move(re.error()));
    bool takes = replace || is_blank(text.substr(body, body_end - body));
    if (!takes) {
      auto hit = name_pattern_hits(text, body, body_end, *re);
      if (!hit) return std::unexpected(pattern_error(name, hit.error()));
      takes = *hit;
    }
    if (takes) {
      // The START line and all before it, the value in place of the body, then
      // the END line and all after it, joined as lines.
      std::string out;
      out.reserve(text.size() + value.size() + 1);
      append_lines(out, text, 0, body);
      out += value;
      out += '\n';
      append_lines(out, text, end->begin, text.size());
      return out;
    }
    l = walk.next(end->next);
  }
  return std::string(text);  // no envelope of the name takes the value
}

Result<std::string> fill_slot_legacy(std::string_view text, std::string_view name, std::string_view value) {
  LazyCodeLines code(text);
  return legacy_fill(text, name, value, code);
}

namespace {

Result<std::string> legacy_fill(std::string_view text, std::string_view name, std::string_view value,
                                LazyCodeLines& code) {
  std::fflush(stdout);
  std::string warning = fmt::format(
      "warning: slot '{}' has no envelope wrapper (legacy mode). Consider running "
      "expand_slot_envelopes().\n",
      name);
  std::fwrite(warning.data(), 1, warning.size(), stderr);
  std::fflush(stderr);

  auto re = compile_slot_name_pattern(name);
  if (!re) return std::unexpected(std::move(re.error()));
  RegexMatcher m(*re);
  LineWalker walk(text);
  KeyFinder markers(text, kMarkerOpen);
  const bool plain = plain_name(name);
  // A plain name can only match where a marker opens; any other is tried on every line.
  std::size_t p = plain ? markers.next(0) : 0;
  while (p != npos && p < text.size()) {
    LineRef l = walk.at(p);
    p = plain ? markers.next(l.next) : l.next;
    auto hit = plain ? find_marker(m, l.text, 0) : m.find(l.text);
    if (!hit) return std::unexpected(pattern_error(name, hit.error()));
    if (!*hit || code.contains(l.number)) continue;
    const RegexSpan& w = (*hit)->whole();
    std::string out;
    out.reserve(text.size() + value.size());
    append_lines(out, text, 0, l.begin);
    out.append(l.text.substr(0, w.start));
    out.append(value);  // literally: "$" stands for itself
    out.append(l.text.substr(w.end));
    append_lines(out, text, l.end, text.size());
    return out;
  }
  return fail(fmt::format("slot '{}' not found outside code blocks", name));
}

}  // namespace

}  // namespace tevo_core

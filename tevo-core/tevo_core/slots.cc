/*
 * Finds, lists, wraps and fills agent slots in Markdown text: "{{AGENT:name}}" markers, optionally
 * enclosed by "<!-- TEVO:SLOT name START -->" and "<!-- TEVO:SLOT name END -->" lines. Text is
 * split into LF lines, markers and envelope lines are matched with patterns compiled once, and
 * code-block lines come from code_block_lines, parsed lazily. A name counts as enveloped when any
 * START line in the text carries it; find_slots marks markers of other names legacy. fill_slot
 * replaces an envelope's body and falls back to fill_slot_legacy, which rewrites one bare marker
 * in place.
 */
#include "tevo_core/slots.h"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "tevo_core/text.h"

namespace tevo_core {

namespace {

constexpr std::string_view kMarkerOpen = "{{AGENT:";
constexpr std::string_view kEnvelopeKey = "TEVO:SLOT";

// Reports a program defect and aborts; standard output is flushed first so what was already
// printed comes before the message.
[[noreturn]] void defect(std::string_view what) {
  std::fflush(stdout);
  std::fprintf(stderr, "%.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

// A constant that fails to compile aborts the program instead of returning an error.
Regex compile_constant(std::string_view source, const char* name) {
  auto re = Regex::compile(source, /*jit=*/true);
  if (!re) defect(fmt::format("compile-time-constant {}", name));
  return std::move(*re);
}

// The constant patterns cannot backtrack far (every repeat stops at a character
// the next item refuses), so an engine error here is a defect of the program.
template <class T>
T checked(Result<T> r) {
  // Only the cause's outermost message is printed before aborting.
  if (!r) defect(fmt::format("slot pattern match failed: {}", r.error().outermost()));
  return std::move(*r);
}

// The one START/END check: trimmed form, cheap pre-test, then the pattern.
std::optional<std::string_view> envelope_name(std::string_view line, const Regex& re) {
  // Whitespace around the comment is trimmed before both the pre-test and the pattern.
  std::string_view t = trim_ws(line);
  // Bytes that are not UTF-8 match no item of the pattern, but its anchors would
  // take them for the line's end: such a line is no envelope line.
  if (!t.starts_with("<!--") || !t.ends_with("-->") ||
      t.find(kEnvelopeKey) == std::string_view::npos || !valid_utf8(t))
    return std::nullopt;
  RegexMatcher m(re);
  auto hit = checked(m.find(t));
  if (!hit) return std::nullopt;
  // Group 1 of the pattern is taken as the name.
  return hit->group(t, 1);
}

// The span is the whole match's byte range in `line`; group 1 is dereferenced unchecked, so the
// pattern must always capture it, while group 2 is optional and trimmed.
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
  // One matcher is reused for every line this scanner examines.
  MarkerScanner() : m_(slot_regex()) {}

  // The literal "{{AGENT:" test keeps the engine off lines without a marker.
  std::optional<SlotMarker> first(std::string_view line) {
    if (line.find(kMarkerOpen) == std::string_view::npos) return std::nullopt;
    auto hit = checked(m_.find(line));
    if (!hit) return std::nullopt;
    return to_marker(line, *hit);
  }

  std::vector<SlotMarker> all(std::string_view line) {
    std::vector<SlotMarker> out;
    std::size_t from = 0;
    // Each search restarts where the previous hit ended, so hits never overlap: in "{{AGENT:a}}
    // {{AGENT:b}}" the second search starts at byte 11 and finds b.
    while (line.find(kMarkerOpen, from) != std::string_view::npos) {
      auto hit = checked(m_.find(line, from));
      if (!hit) break;
      out.push_back(to_marker(line, *hit));
      from = hit->whole().end;  // a marker is never empty
    }
    return out;
  }

 private:
  RegexMatcher m_;
};

// Code lines are only needed where a marker or an envelope line could stand; a
// text with neither is not parsed.
class LazyCodeLines {
 public:
  explicit LazyCodeLines(std::string_view text) : text_(text) {}
  // The text is parsed on the first query only; later queries reuse the set of 1-based lines.
  bool contains(std::size_t line) {
    if (!lines_) lines_ = code_block_lines(text_);
    return lines_->contains(line);
  }

 private:
  std::string_view text_;
  std::optional<CodeLines> lines_;
};

// A text without either literal can hold neither a marker nor an envelope line.
bool may_hold_slots(std::string_view text) {
  return text.find(kMarkerOpen) != std::string_view::npos ||
         text.find(kEnvelopeKey) != std::string_view::npos;
}

// Every name with a START line anywhere, code blocks included, whether or not an END line follows.
std::unordered_set<std::string> names_of_lines(const std::vector<std::string_view>& lines) {
  std::unordered_set<std::string> names;
  for (std::string_view line : lines)
    if (auto n = envelope_start_name(line)) names.emplace(*n);
  return names;
}

// Index of the first END line of `name` after `start`, or lines.size().
std::size_t end_of_body(const std::vector<std::string_view>& lines, std::size_t start,
                        std::string_view name) {
  // Without an END the body runs to the end of the text and the result equals lines.size().
  std::size_t j = start + 1;
  while (j < lines.size() && !is_envelope_end(lines[j], name)) ++j;
  return j;
}

// True when `name` has no regular-expression syntax, so its per-name pattern
// can only match where the literal "{{AGENT:" stands.
bool plain_name(std::string_view name) {
  // Metacharacters in a name act as pattern syntax (a '|' splits the whole pattern into
  // alternatives), so only a plain name guarantees that a hit contains the literal prefix.
  return name.find_first_of("\\^$.[]|()?*+{}") == std::string_view::npos;
}

// Does the per-name pattern match anywhere in `line`?
Result<bool> name_pattern_hits(RegexMatcher& m, std::string_view line, bool plain) {
  // Plain names skip the engine on lines lacking the literal prefix.
  if (plain && line.find(kMarkerOpen) == std::string_view::npos) return false;
  auto hit = m.find(line);
  if (!hit) return std::unexpected(std::move(hit.error()));
  return hit->has_value();
}

Error pattern_error(std::string_view name, const Error& cause) {
  return Error(fmt::format("invalid slot name pattern for '{}': {}", name, cause.outermost()));
}

}  // namespace

// Each pattern is compiled once, on first use, into a function-local static, which C++ initialises
// once even across threads.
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

// Splits at LF and drops one CR just before it: "a\r\nb\n" gives "a", "b"; a final LF adds no
// empty line, an empty text gives no lines, and a CR on an unterminated last line is kept.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t lf = text.find('\n', pos);
    if (lf == std::string_view::npos) {
      lines.push_back(text.substr(pos));
      break;
    }
    std::size_t end = lf;
    if (end > pos && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(pos, end - pos));
    pos = lf + 1;
  }
  return lines;
}

// Lines are joined by LF plus a final LF when asked, so CRLF ends removed by split_lines come back
// as LF; the reserve counts one LF per line plus one.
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

// Each call builds a new scanner and so a new match state.
std::vector<SlotMarker> line_markers(std::string_view line) { return MarkerScanner().all(line); }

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

// The line that expand_slot_envelopes inserts before a wrapped marker line.
std::string envelope_start_line(std::string_view name) {
  return fmt::format("<!-- TEVO:SLOT {} START -->", name);
}

std::string envelope_end_line(std::string_view name) {
  return fmt::format("<!-- TEVO:SLOT {} END -->", name);
}

// Skips splitting when the text lacks "TEVO:SLOT" altogether.
std::unordered_set<std::string> envelope_names(std::string_view text) {
  if (text.find(kEnvelopeKey) == std::string_view::npos) return {};
  return names_of_lines(split_lines(text));
}

// The literal "{{AGENT:", the name as raw pattern text, an optional part with U+2014 (em dash)
// followed by characters other than '}', then "}}".
std::string slot_name_pattern(std::string_view name) {
  std::string p = "\\{\\{AGENT:";
  p += name;
  p += "(?:" TEVO_SLOT_S "*\\x{2014}" TEVO_SLOT_S "*[^}]*)?\\}\\}";
  return p;
}

// A name that does not compile gives "invalid slot name pattern for '{name}': {cause}".
Result<Regex> compile_slot_name_pattern(std::string_view name) {
  auto re = Regex::compile(slot_name_pattern(name));
  if (!re) return std::unexpected(pattern_error(name, re.error()));
  return re;
}

// Every marker on every line is reported, code-block ones flagged; legacy means no START line
// anywhere carries the name; the code-block parse runs only once a marker is found.
std::vector<SlotInfo> find_slots(std::string_view text) {
  std::vector<SlotInfo> out;
  if (text.find(kMarkerOpen) == std::string_view::npos) return out;
  auto lines = split_lines(text);
  auto names = names_of_lines(lines);
  LazyCodeLines code(text);
  MarkerScanner scan;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(kMarkerOpen) == std::string_view::npos) continue;
    for (const SlotMarker& m : scan.all(lines[i])) {
      SlotInfo s;
      s.name = std::string(m.name);
      if (m.description) s.description = std::string(*m.description);
      s.line = i + 1;
      s.in_code_block = code.contains(i + 1);
      s.legacy = !names.contains(s.name);
      out.push_back(std::move(s));
    }
  }
  return out;
}

// An envelope is listed when its body is blank or some body line's first marker has its own name;
// its line is the START line, its description the first such marker's. Bare markers count only
// when their name has no envelope anywhere.
std::vector<SlotInfo> list_empty(std::string_view text) {
  std::vector<SlotInfo> out;
  if (!may_hold_slots(text)) return out;
  auto lines = split_lines(text);
  auto names = names_of_lines(lines);
  LazyCodeLines code(text);
  MarkerScanner scan;
  std::size_t i = 0;
  while (i < lines.size()) {
    std::string_view line = lines[i];
    bool candidate = line.find(kMarkerOpen) != std::string_view::npos ||
                     line.find(kEnvelopeKey) != std::string_view::npos;
    // Lines inside code blocks are skipped, START lines among them.
    if (!candidate || code.contains(i + 1)) {
      ++i;
      continue;
    }
    if (auto start = envelope_start_name(line)) {
      std::string_view name = *start;
      // A START without an END takes the rest of the text as its body.
      std::size_t end = end_of_body(lines, i, name);
      bool empty = true;
      bool own_marker = false;
      std::optional<std::string> description;
      for (std::size_t j = i + 1; j < end; ++j) {
        // For START, "", END the body stays empty and the slot is listed even without a marker.
        if (!is_blank(lines[j])) empty = false;
        auto first = scan.first(lines[j]);
        if (first && first->name == name) {
          own_marker = true;
          if (!description && first->description) description = std::string(*first->description);
        }
      }
      if (empty || own_marker) {
        SlotInfo s;
        s.name = std::string(name);
        s.description = std::move(description);
        s.line = i + 1;
        out.push_back(std::move(s));
      }
      i = end + 1;  // past the END line, or past the end of the text
      continue;
    }
    for (const SlotMarker& m : scan.all(line)) {
      std::string name(m.name);
      // A marker whose name is enveloped elsewhere is no slot of its own here.
      if (names.contains(name)) continue;
      SlotInfo s;
      s.name = std::move(name);
      if (m.description) s.description = std::string(*m.description);
      s.line = i + 1;
      s.legacy = true;
      out.push_back(std::move(s));
    }
    ++i;
  }
  return out;
}

// Wraps each line whose first marker lies outside code blocks and names a slot without an
// envelope: START line, the line, END line. Only the first marker of a line decides; `names` is
// not updated, so two bare lines of one name get two envelopes.
std::string expand_slot_envelopes(std::string_view text) {
  auto lines = split_lines(text);
  auto names = names_of_lines(lines);
  LazyCodeLines code(text);
  MarkerScanner scan;
  std::vector<std::string> added;  // envelope lines that the views below point into
  std::vector<std::string_view> out;
  out.reserve(lines.size());
  std::vector<std::pair<std::size_t, std::string>> wraps;  // (index in out, name)
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    std::optional<SlotMarker> first;
    if (line.find(kMarkerOpen) != std::string_view::npos && !code.contains(i + 1))
      first = scan.first(line);
    if (!first || names.contains(std::string(first->name))) {
      out.push_back(line);
      continue;
    }
    wraps.emplace_back(out.size(), std::string(first->name));
    // Empty placeholders, pointed at the envelope strings once all wraps are known.
    out.push_back({});  // START line, filled in below
    out.push_back(line);
    out.push_back({});  // END line
  }
  // Reserving every string up front keeps push_back from reallocating, which would move short
  // strings and leave earlier views dangling.
  added.reserve(wraps.size() * 2);
  for (const auto& [at, name] : wraps) {
    added.push_back(envelope_start_line(name));
    out[at] = added.back();
    added.push_back(envelope_end_line(name));
    out[at + 2] = added.back();
  }
  return join_lines(out, ends_with_lf(text));
}

// Fills the first envelope of `name` that takes the value: a blank body, one holding that name's
// marker, or any body with `replace`. The body becomes the single `value` line between the kept
// START and END. Without a START line of the name the legacy fill runs; when no envelope takes the
// value, the text returns unchanged, CRs included.
Result<std::string> fill_slot(std::string_view text, std::string_view name, std::string_view value,
                              bool replace) {
  auto lines = split_lines(text);
  bool envelope = false;
  if (text.find(kEnvelopeKey) != std::string_view::npos)
    for (std::string_view line : lines)
      if (is_envelope_start(line, name)) {
        envelope = true;
        break;
      }
  if (!envelope) return fill_slot_legacy(text, name, value);

  std::vector<std::string_view> out;
  out.reserve(lines.size());
  bool filled = false;
  std::size_t i = 0;
  while (i < lines.size()) {
    // After one fill, later envelopes of the same name pass through untouched.
    if (filled || !is_envelope_start(lines[i], name)) {
      out.push_back(lines[i++]);
      continue;
    }
    out.push_back(lines[i]);
    std::size_t end = end_of_body(lines, i, name);
    // Compiled for each envelope examined until one takes the value; a name invalid as a pattern
    // fails here.
    auto re = compile_slot_name_pattern(name);
    if (!re) return std::unexpected(std::move(re.error()));
    RegexMatcher m(*re);
    bool plain = plain_name(name);
    bool takes = replace;
    if (!takes) {
      bool blank = true;
      for (std::size_t j = i + 1; j < end && blank; ++j) blank = is_blank(lines[j]);
      takes = blank;
    }
    for (std::size_t j = i + 1; j < end && !takes; ++j) {
      auto hit = name_pattern_hits(m, lines[j], plain);
      if (!hit) return std::unexpected(pattern_error(name, hit.error()));
      takes = *hit;
    }
    if (takes) {
      out.push_back(value);
      filled = true;
    } else {
      for (std::size_t j = i + 1; j < end; ++j) out.push_back(lines[j]);
    }
    // Without an END the replaced body reached the text's end and no END line is added.
    if (end < lines.size()) out.push_back(lines[end]);
    i = end + 1;
  }
  if (!filled) return std::string(text);
  // E.g. START, "", END with a final LF and value "hi": the blank body takes it, giving START,
  // "hi", END and the final LF again.
  return join_lines(out, ends_with_lf(text));
}

// Warns on standard error (standard output flushed first), then replaces the first match on the
// first line outside code blocks where the name's pattern matches; every other occurrence stays.
Result<std::string> fill_slot_legacy(std::string_view text, std::string_view name,
                                     std::string_view value) {
  std::fflush(stdout);
  std::string warning = fmt::format(
      "warning: slot '{}' has no envelope wrapper (legacy mode). Consider running "
      "expand_slot_envelopes().\n",
      name);
  std::fwrite(warning.data(), 1, warning.size(), stderr);
  std::fflush(stderr);

  auto re = compile_slot_name_pattern(name);
  if (!re) return std::unexpected(std::move(re.error()));
  auto lines = split_lines(text);
  LazyCodeLines code(text);
  RegexMatcher m(*re);
  bool plain = plain_name(name);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (plain && line.find(kMarkerOpen) == std::string_view::npos) continue;
    auto hit = m.find(line);
    if (!hit) return std::unexpected(pattern_error(name, hit.error()));
    if (!*hit || code.contains(i + 1)) continue;
    const RegexSpan& w = (*hit)->whole();
    std::string changed;
    // Capacity: the line less the match plus the value.
    changed.reserve(line.size() - (w.end - w.start) + value.size());
    changed.append(line.substr(0, w.start));
    changed.append(value);  // literally: "$" stands for itself
    changed.append(line.substr(w.end));
    // lines[i] now views `changed`, which lives until the join below returns.
    lines[i] = changed;
    return join_lines(lines, ends_with_lf(text));
  }
  // Reached when the name matches nowhere, or only inside code blocks.
  return fail(fmt::format("slot '{}' not found outside code blocks", name));
}

}  // namespace tevo_core

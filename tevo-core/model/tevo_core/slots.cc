#include "tevo_core/slots.h"

#include "tevo_core/slots_detail.h"
#include "tevo_core/text.h"
#include "tevo_core/warn.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace tevo_core {

using namespace slot_detail;

namespace {

// Word character and white space as the slot patterns mean them (Unicode classes).
#define SLOT_W "[\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\p{Join_Control}]"
#define SLOT_S "\\p{White_Space}"

// A marker: "{{AGENT:" name (group 1), optionally white space, an em dash, white
// space and a description (group 2, no "}"), then "}}".
constexpr std::string_view kSlotPattern = "\\{\\{AGENT:(" SLOT_W "+)(?:" SLOT_S "*\\x{2014}" SLOT_S "*([^}]*))?\\}\\}";
// A whole trimmed START line; group 1 is the name.
constexpr std::string_view kEnvelopeStartPattern =
    "^<!--" SLOT_S "*TEVO:SLOT" SLOT_S "+(" SLOT_W "+)" SLOT_S "+START" SLOT_S "*-->\\z";
// A whole trimmed END line; group 1 is the name.
constexpr std::string_view kEnvelopeEndPattern =
    "^<!--" SLOT_S "*TEVO:SLOT" SLOT_S "+(" SLOT_W "+)" SLOT_S "+END" SLOT_S "*-->\\z";

[[noreturn]] void defect(std::string_view what) {
  warn_line(what);
  std::abort();
}

// Running out of memory while compiling is std::bad_alloc, as for every other allocation
// of the slot operations (a static left uncompiled is compiled again on its next use);
// any other compile error is a defect of the program.
Regex compile_constant(std::string_view source, const char* name, bool valid_text = false) {
  auto re = valid_text ? Regex::compile_for_valid_text(source, /*jit=*/true) : Regex::compile(source, /*jit=*/true);
  if (!re) {
    throw_if_out_of_memory(re.error());
    defect(fmt::format("compile-time-constant {}", name));
  }
  return std::move(*re);
}

// The constant patterns cannot backtrack far (every repeat stops at a character
// the next item refuses), so an engine error here is a defect of the program; running
// out of memory is std::bad_alloc.
template <class T>
T checked(Result<T> r) {
  if (!r) {
    throw_if_out_of_memory(r.error());
    defect(fmt::format("slot pattern match failed: {}", r.error().outermost()));
  }
  return std::move(*r);
}

// The head of a marker: "{{AGENT:", the name (group 1) and, when present, the white
// space, em dash and white space before a description (group 2).
constexpr std::string_view kMarkerHead = "\\{\\{AGENT:(" SLOT_W "+)(" SLOT_S "*\\x{2014}" SLOT_S "*)?";

const Regex& marker_head_re() {
  static const Regex re = compile_constant(kMarkerHead, "SLOT_REGEX", /*valid_text=*/true);
  return re;
}

const Regex& envelope_start_re() {
  static const Regex re = compile_constant(kEnvelopeStartPattern, "ENVELOPE_START_RE");
  return re;
}

const Regex& envelope_end_re() {
  static const Regex re = compile_constant(kEnvelopeEndPattern, "ENVELOPE_END_RE");
  return re;
}

// Names compared as views, without building strings for a lookup.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using NameSet = std::unordered_set<std::string, NameHash, std::equal_to<>>;

// The names of the START lines that stand outside code blocks: the envelopes every
// slot operation reads. A START line on a code line is an example, not an envelope.
template <class Code>
NameSet names_of(std::string_view text, Code& code) {
  NameSet names;
  LineWalker walk(text);
  KeyFinder env(text, kEnvelopeKey);
  for (std::size_t p = env.next(0); p != npos;) {
    LineRef l = walk.at(p);
    if (auto n = envelope_start_name(l.text); n && !code.contains(l.number)) names.emplace(*n);
    p = env.next(l.next);
  }
  return names;
}

// The number of occurrences of `key`: a bound for the entries a scan can report.
std::size_t count_key(std::string_view text, std::string_view key) {
  std::size_t n = 0;
  for (std::size_t p = find_key(text, key, 0); p != npos; p = find_key(text, key, p + key.size())) ++n;
  return n;
}

// The END line of `name` at or after byte `from` that stands outside code blocks, if any.
template <class Code>
std::optional<LineRef> find_real_end(CandidateLines& lines, std::size_t from, std::string_view name, Code& code) {
  for (auto l = lines.next(from); l; l = lines.next(l->next))
    if (is_envelope_end(l->text, name) && !code.contains(l->number)) return l;
  return std::nullopt;
}

// True when `l` is a START line of `name` outside code blocks.
bool real_start(const LineRef& l, std::string_view name, LazyCodeLines& code) {
  return is_envelope_start(l.text, name) && !code.contains(l.number);
}

bool has_real_start(std::string_view text, std::string_view name, LazyCodeLines& code) {
  CandidateLines lines(text);
  for (auto l = lines.next(0); l; l = lines.next(l->next))
    if (real_start(*l, name, code)) return true;
  return false;
}

// Code lines read from ranges already known, as LazyCodeLines answers them.
struct KnownCodeLines {
  const CodeLineRanges& ranges;
  bool contains(std::size_t line) const { return in_ranges(ranges, line); }
};

// One slot of the walk: an envelope or a bare marker.
struct WalkedSlot {
  std::string_view name;
  std::optional<std::string_view> description;  // of the marker that leaves it empty, if any
  std::size_t line = 0;                         // the envelope's START line, or the marker's line
  bool legacy = false;                          // a bare marker, no envelope
  bool empty = false;                           // still waits for text
  std::size_t at = 0;                           // the START line's first byte, or the marker's
  std::size_t begin = 0, end = 0;               // the body (up to its END line's first byte), or the marker
  bool has_end = false;                         // an envelope whose END line stands after it
};

// Calls `each` with every slot of the text, in line order: each envelope whose START
// line is not a code line, filled or empty (its body runs to the first later END line
// of its name outside code blocks, or to the text's end), and each bare marker on a
// non-code line outside those envelopes whose name has no envelope (always empty).
// The lines inside an envelope's body are its own: no slot of theirs is walked, and
// a START or END line among them is body text. Every operation that reads or changes
// slots stands on this walk, so that none of them can see other slots than the rest.
template <class Code, class F>
void each_slot(std::string_view text, Code& code, const NameSet& names, F&& each) {
  CandidateLines lines(text);
  CandidateLines body_lines(text);
  std::optional<LineRef> l = lines.next(0);
  while (l) {
    if (code.contains(l->number)) {
      l = lines.next(l->next);
      continue;
    }
    if (auto start = envelope_start_name(l->text)) {
      const std::string_view name = *start;
      const std::size_t body = l->next;
      std::optional<LineRef> end = find_real_end(lines, body, name, code);
      const std::size_t body_end = end ? end->begin : text.size();
      bool own_marker = false;
      std::optional<std::string_view> description;
      for (auto b = body_lines.next(body); b && b->begin < body_end; b = body_lines.next(b->next)) {
        auto first = LineMarkers(b->text).first();
        if (first && first->name == name) {
          own_marker = true;
          if (first->description) {
            description = *first->description;
            break;
          }
        }
      }
      const bool empty = own_marker || is_blank(text.substr(body, body_end - body));
      each(WalkedSlot{name, description, l->number, false, empty, l->begin, body, body_end, end.has_value()});
      if (!end) break;  // the body ran to the end of the text
      l = lines.next(end->next);
      continue;
    }
    LineMarkers(l->text).each([&](const SlotMarker& m) {
      if (!names.contains(m.name))
        each(WalkedSlot{m.name, m.description, l->number, true, true, l->begin + m.start, l->begin + m.start,
                        l->begin + m.end, false});
    });
    l = lines.next(l->next);
  }
}

// The body of an envelope the walk visits.
struct Body {
  std::string_view name;
  std::size_t start = 0;           // its START line's first byte
  std::size_t begin = 0, end = 0;  // up to its END line's first byte, or the text's end
  bool has_end = false;
};

// What a fill of one name reads of the walk: every envelope it visits (whose bodies
// bound the fills inside them) and the first bare marker of the name.
struct Visited {
  std::vector<Body> bodies;
  std::optional<std::pair<std::size_t, std::size_t>> bare;  // the marker's bytes
  bool own_envelope = false;                                // an envelope of the name is visited
};

template <class Code>
Visited visit(std::string_view text, Code& code, const NameSet& names, std::string_view name) {
  Visited v;
  each_slot(text, code, names, [&](const WalkedSlot& w) {
    if (!w.legacy) {
      v.bodies.push_back(Body{w.name, w.at, w.begin, w.end, w.has_end});
      v.own_envelope = v.own_envelope || w.name == name;
    } else if (!v.bare && w.name == name) {
      v.bare.emplace(w.begin, w.end);
    }
  });
  return v;
}

// The visited body that holds byte `at`, among `bodies` from `*from` on (moved up to
// it, so that calls with a growing `at` read the list once); none when `at` lies
// outside every body.
const Body* body_around(const std::vector<Body>& bodies, std::vector<Body>::const_iterator* from, std::size_t at) {
  while (*from != bodies.end() && (*from)->end <= at) ++*from;
  if (*from == bodies.end() || (*from)->begin > at) return nullptr;
  return &**from;
}

// A per-name pattern that does not compile or meets the engine's limits; running out of
// memory there is no fault of the name: std::bad_alloc, which the fill's step reports.
Error pattern_error(std::string_view name, const Error& cause) {
  throw_if_out_of_memory(cause);
  return Error(fmt::format("invalid slot name pattern for '{}': {}", name, cause.outermost()));
}

std::unexpected<Error> no_end_line(std::string_view name) {
  return fail(fmt::format("slot '{}' has a START line without an END line", name));
}

// The per-name marker pattern source, the name inserted verbatim (not escaped).
std::string slot_name_pattern(std::string_view name) {
  std::string p = "\\{\\{AGENT:";
  p += name;
  p += "(?:" SLOT_S "*\\x{2014}" SLOT_S "*[^}]*)?\\}\\}";
  return p;
}

// Does a marker of the word name `name` stand anywhere (overlapping markers
// included) in a line of text[a, b)? `b` ends a line; nothing after it is read.
bool name_hits(std::string_view text, std::size_t a, std::size_t b, std::string_view name) {
  const std::string_view upto = text.substr(0, b);
  KeyFinder markers(upto, kMarkerOpen);
  for (std::size_t p = markers.next(a); p != npos;) {
    std::size_t begin = upto.rfind('\n', p);
    begin = begin == npos ? 0 : begin + 1;
    LineRef l = line_from(upto, std::max(begin, a), 0);
    LineMarkers line(l.text);
    for (std::size_t s = p - l.begin; s != npos; s = l.text.find(kMarkerOpen, s + 1)) {
      if (l.text.substr(s + kMarkerOpen.size(), name.size()) != name) continue;
      if (auto m = line.at(s); m && m->name == name) return true;
    }
    p = markers.next(l.next);
  }
  return false;
}

// An envelope's body takes a value: with `replace`, or when it is blank or a marker
// of its (word) name stands anywhere in it.
bool takes_value(std::string_view text, std::size_t begin, std::size_t end, std::string_view name, bool replace) {
  return replace || is_blank(text.substr(begin, end - begin)) || name_hits(text, begin, end, name);
}

// The text with bytes [a, b) replaced by `value` (literally: "$" stands for itself),
// plus a line feed when `own_line`, joined as rebuilt lines.
std::string spliced(std::string_view text, std::size_t a, std::size_t b, std::string_view value, bool own_line) {
  std::string out;
  out.reserve(text.size() + value.size() + 1);
  append_lines(out, text, 0, a);
  out += value;
  if (own_line) out += '\n';
  append_lines(out, text, b, text.size());
  return out;
}

// The leftmost match of a name's per-name pattern in one line: for a word name the
// leftmost of its markers (overlapping ones included), else the engine's search.
Result<std::optional<std::pair<std::size_t, std::size_t>>> name_match(std::string_view line, std::string_view name,
                                                                      RegexMatcher* engine) {
  using Span = std::optional<std::pair<std::size_t, std::size_t>>;
  if (engine) {
    auto hit = engine->find(line);
    if (!hit) return std::unexpected(std::move(hit.error()));
    if (!*hit) return Span{};
    return Span{{(*hit)->whole().start, (*hit)->whole().end}};
  }
  LineMarkers markers(line);
  for (std::size_t s = line.find(kMarkerOpen); s != npos; s = line.find(kMarkerOpen, s + 1)) {
    if (line.substr(s + kMarkerOpen.size(), name.size()) != name) continue;
    if (auto m = markers.at(s); m && m->name == name) return Span{{m->start, m->end}};
  }
  return Span{};
}

// The first envelope of the name that the walk visits and that takes the value; the
// text as it is when none does.
Result<std::string> own_envelope_fill(std::string_view text, std::string_view name, std::string_view value,
                                      bool replace, const std::vector<Body>& bodies) {
  for (const Body& b : bodies) {
    if (b.name != name) continue;
    // Without its END line the body would be the rest of the document, other
    // slots included: refused rather than swallowed.
    if (!b.has_end) return no_end_line(name);
    if (takes_value(text, b.begin, b.end, name, replace)) return spliced(text, b.begin, b.end, value, true);
  }
  return std::string(text);
}

// Envelope mode where every START line of the name lies inside a visited body: the
// first envelope of the name that takes the value, each examined one kept inside the
// body around its START line (an enclosing body without an END line bounds nothing).
Result<std::string> inner_envelope_fill(std::string_view text, std::string_view name, std::string_view value,
                                        bool replace, LazyCodeLines& code, const std::vector<Body>& bodies) {
  CandidateLines walk(text);
  CandidateLines ends(text);
  auto around = bodies.begin();
  for (auto l = walk.next(0); l;) {
    if (!real_start(*l, name, code)) {
      l = walk.next(l->next);
      continue;
    }
    std::optional<LineRef> end = find_real_end(ends, l->next, name, code);
    if (!end) return no_end_line(name);
    // Its body must not run over the END line of the envelope around it.
    if (const Body* outer = body_around(bodies, &around, l->begin); outer && outer->has_end && end->begin > outer->end)
      return no_end_line(name);
    if (takes_value(text, l->next, end->begin, name, replace)) return spliced(text, l->next, end->begin, value, true);
    l = walk.next(end->next);
  }
  return std::string(text);  // no envelope of the name takes the value
}

// Legacy mode where the walk visits no marker of the name: the leftmost match of its
// pattern on the first line outside code blocks that has one. The START and END lines
// of the envelopes the walk visits are never changed.
Result<std::string> first_match_fill(std::string_view text, std::string_view name, std::string_view value,
                                     LazyCodeLines& code, const std::vector<Body>& bodies) {
  auto re = compile_slot_name_pattern(name);
  if (!re) return std::unexpected(std::move(re.error()));
  // A word name can only match where a marker opens; any other is tried on every line.
  const bool word = word_name(name);
  std::optional<RegexMatcher> engine;
  if (!word) engine.emplace(*re);
  std::vector<std::size_t> envelope_lines;  // the first bytes of the visited START and END lines, in order
  for (const Body& b : bodies) {
    envelope_lines.push_back(b.start);
    if (b.has_end) envelope_lines.push_back(b.end);
  }
  auto next_envelope_line = envelope_lines.begin();
  auto envelope_line = [&](const LineRef& l) {
    while (next_envelope_line != envelope_lines.end() && *next_envelope_line < l.begin) ++next_envelope_line;
    return next_envelope_line != envelope_lines.end() && *next_envelope_line == l.begin;
  };
  LineWalker walk(text);
  KeyFinder markers(text, kMarkerOpen);
  std::size_t p = word ? markers.next(0) : 0;
  while (p != npos && p < text.size()) {
    LineRef l = walk.at(p);
    p = word ? markers.next(l.next) : l.next;
    auto hit = name_match(l.text, name, engine ? &*engine : nullptr);
    if (!hit) return std::unexpected(pattern_error(name, hit.error()));
    if (!*hit || code.contains(l.number) || envelope_line(l)) continue;
    return spliced(text, l.begin + (*hit)->first, l.begin + (*hit)->second, value, false);
  }
  return fail(fmt::format("slot '{}' not found outside code blocks", name));
}

// Legacy mode on the walk: the first bare marker of the name it visits, else the text
// read line by line.
Result<std::string> walked_legacy_fill(std::string_view text, std::string_view name, std::string_view value,
                                       LazyCodeLines& code, const Visited& v) {
  if (v.bare) return spliced(text, v.bare->first, v.bare->second, value, false);
  return first_match_fill(text, name, value, code, v.bodies);
}

// fill_slot's choice, on the walk: the name's visited envelopes; else, when a START
// line of the name stands outside code blocks (all of them inside visited bodies),
// envelope mode read line by line; else legacy mode, after its warning when `warn`.
// (A bare marker is visited only for a name without such a START line.)
Result<std::string> walked_fill(std::string_view text, std::string_view name, std::string_view value, bool replace,
                                bool warn) {
  LazyCodeLines code(text);
  const NameSet names = names_of(text, code);
  const bool envelope_mode = names.contains(name);
  if (warn && !envelope_mode) warn_legacy(name);
  const Visited v = visit(text, code, names, name);
  if (v.own_envelope) return own_envelope_fill(text, name, value, replace, v.bodies);
  if (envelope_mode) return inner_envelope_fill(text, name, value, replace, code, v.bodies);
  return walked_legacy_fill(text, name, value, code, v);
}

// One line to wrap: its bytes and the name of its first marker.
struct Wrap {
  std::size_t number = 0;
  std::size_t begin = 0;
  std::size_t end = 0;  // its LF, or the text's end
  std::string_view text;
  std::string_view name;
};

// The bytes wrapping the line of `w` adds: its START and END lines, each with an LF.
std::size_t wrap_bytes(const Wrap& w) {
  static const std::size_t lines = envelope_start_line("").size() + envelope_end_line("").size() + 2;
  return lines + 2 * w.name.size();
}

// text[a, b) with the lines of `wraps` (all inside it, in order) wrapped.
void append_wrapped(std::string& out, std::string_view text, std::size_t a, std::size_t b,
                    const std::vector<const Wrap*>& wraps) {
  std::size_t copied = a;
  for (const Wrap* w : wraps) {
    append_lines(out, text, copied, w->begin);
    out += envelope_start_line(w->name);
    out += '\n';
    out += w->text;
    out += '\n';
    out += envelope_end_line(w->name);
    copied = w->end;  // the line's LF, if any, follows the END line
  }
  append_lines(out, text, copied, b);
}

// True when wrapping `wraps` in `piece` keeps every line's code status: each line
// of the piece is code after the wrapping exactly when it was before, the inserted
// lines are no code lines, and (unless the piece ends the text) nothing the piece
// opens runs past its end, so that the pieces after it parse as before.
bool keeps_code_lines(std::string_view text, const TextPiece& piece, const std::vector<const Wrap*>& wraps,
                      std::string& scratch) {
  scratch.clear();
  std::size_t size = piece.end - piece.begin;  // reserved whole, so that it is never copied while it grows
  for (const Wrap* w : wraps) size += wrap_bytes(*w);
  scratch.reserve(size);
  append_wrapped(scratch, text, piece.begin, piece.end, wraps);
  const AloneParse after = parse_alone(scratch);
  if (after.open_at_end && piece.end < text.size()) return false;
  const std::size_t lines =
      static_cast<std::size_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(piece.begin),
                                          text.begin() + static_cast<std::ptrdiff_t>(piece.end), '\n')) +
      (piece.end == text.size() && !ends_with_lf(text) ? 1 : 0);
  std::size_t shift = 0;  // lines inserted before the current one
  auto w = wraps.begin();
  for (std::size_t i = 0; i < lines; ++i) {
    const std::size_t number = piece.first_line + i;
    const bool was_code = in_ranges(piece.code, number);
    const bool wrapped = w != wraps.end() && (*w)->number == number;
    if (wrapped) {
      if (in_ranges(after.code, i + 1 + shift)) return false;  // the START line
      ++shift;
    }
    if (in_ranges(after.code, i + 1 + shift) != was_code) return false;
    if (wrapped) {
      ++shift;
      if (in_ranges(after.code, i + 1 + shift)) return false;  // the END line
      ++w;
    }
  }
  return true;
}

// The lines of a piece's candidates that can be wrapped: all of them when that keeps
// every line's code status, else, in line order, each one whose wrapping keeps the
// code status of every line given the lines already chosen before it.
std::vector<const Wrap*> wrappable(std::string_view text, const TextPiece& piece, const std::vector<const Wrap*>& all,
                                   std::string& scratch) {
  if (keeps_code_lines(text, piece, all, scratch)) return all;
  std::vector<const Wrap*> chosen;
  for (const Wrap* w : all) {
    chosen.push_back(w);
    if (!keeps_code_lines(text, piece, chosen, scratch)) chosen.pop_back();
  }
  return chosen;
}

// The piece length expansion checks its wrappings in: small, so that a piece whose
// wrappings must be tried one by one stays cheap.
constexpr std::size_t kExpandPieceBytes = 16 * 1024;

// The lines to wrap: outside code blocks and the visited envelopes' `bodies` (in
// order), their first marker's name without an envelope.
std::vector<Wrap> wrap_candidates(std::string_view text, const CodeLineRanges& code, const NameSet& names,
                                  const std::vector<Body>& bodies) {
  std::vector<Wrap> candidates;
  LineWalker walk(text);
  KeyFinder markers(text, kMarkerOpen);
  auto body = bodies.begin();
  for (std::size_t p = markers.next(0); p != npos;) {
    LineRef l = walk.at(p);
    p = markers.next(l.next);
    if (in_ranges(code, l.number) || body_around(bodies, &body, l.begin)) continue;
    auto first = LineMarkers(l.text).first();
    if (!first || names.contains(first->name)) continue;
    candidates.push_back(Wrap{l.number, l.begin, l.end, l.text, first->name});
  }
  return candidates;
}

// Appends the text, piece by piece, with the candidates wrapped that can be; true when
// a further pass might wrap more (a line stays unwrapped whose marker's name still has
// no envelope, while another line was wrapped).
//
// Wrapping a line may change which lines are code (an END line's "-->" closes a
// comment the line opened, a START line ends the paragraph an indented line
// continued): a line whose wrapping would change any line's code status stays as
// it is. Pieces parse alone, so each is checked alone.
bool append_expanded(std::string& out, std::string_view text, const std::vector<TextPiece>& pieces,
                     const std::vector<Wrap>& candidates) {
  std::string scratch;
  NameSet wrapped_names;
  std::vector<std::string_view> unwrapped;
  auto c = candidates.begin();
  for (const auto& piece : pieces) {
    std::vector<const Wrap*> in_piece;
    for (; c != candidates.end() && c->begin < piece.end; ++c) in_piece.push_back(&*c);
    if (in_piece.empty()) {
      append_lines(out, text, piece.begin, piece.end);
      continue;
    }
    const std::vector<const Wrap*> chosen = wrappable(text, piece, in_piece, scratch);
    for (const Wrap* w : chosen) wrapped_names.emplace(w->name);
    if (chosen.size() < in_piece.size())
      for (const Wrap* w : in_piece)
        if (std::find(chosen.begin(), chosen.end(), w) == chosen.end()) unwrapped.push_back(w->name);
    append_wrapped(out, text, piece.begin, piece.end, chosen);
  }
  bool again = false;
  if (!wrapped_names.empty())
    for (std::string_view n : unwrapped) again = again || !wrapped_names.contains(n);
  return again;
}

// One expansion pass; `again` tells whether a further pass might wrap more.
std::string expand_once(std::string_view text, bool& again) {
  again = false;
  std::string out;
  if (find_key(text, kMarkerOpen, 0) == npos) {
    out.reserve(text.size());
    append_lines(out, text, 0, text.size());
    return out;
  }
  // One parse in small pieces gives the code lines and the pieces to check in.
  std::vector<TextPiece> pieces;
  for_each_piece(text, kExpandPieceBytes, [&](TextPiece&& p) { pieces.push_back(std::move(p)); });
  CodeLineRanges code;
  for (const auto& p : pieces) code.insert(code.end(), p.code.begin(), p.code.end());

  KnownCodeLines known{code};
  const NameSet names = names_of(text, known);
  // Every line inside the body of an envelope the walk visits is that envelope's text
  // (only the walk's bodies are read of the visit).
  const std::vector<Wrap> candidates = wrap_candidates(text, code, names, visit(text, known, names, {}).bodies);
  // room for every candidate wrapped, reserved once the parser's tree is gone
  std::size_t size = text.size();
  for (const Wrap& w : candidates) size += wrap_bytes(w);
  out.reserve(size);
  again = append_expanded(out, text, pieces, candidates);
  return out;
}

}  // namespace

namespace slot_detail {

std::size_t find_key(std::string_view text, std::string_view key, std::size_t from) {
  if (from >= text.size()) return npos;
  const void* hit = ::memmem(text.data() + from, text.size() - from, key.data(), key.size());
  return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()) : npos;
}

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

std::size_t KeyFinder::next(std::size_t from) {
  if (!searched_ || (found_ != npos && found_ < from) || from < from_) {
    found_ = find_key(text_, key_, from);
    from_ = from;
    searched_ = true;
  }
  return found_;
}

LineRef LineWalker::at(std::size_t pos) {
  while (true) {
    const void* lf = std::memchr(text_.data() + begin_, '\n', pos - begin_);
    if (!lf) break;
    begin_ = static_cast<std::size_t>(static_cast<const char*>(lf) - text_.data()) + 1;
    ++number_;
  }
  return line_from(text_, begin_, number_);
}

std::optional<LineRef> CandidateLines::next(std::size_t from) {
  std::size_t p = std::min(markers_.next(from), envelopes_.next(from));
  if (p == npos) return std::nullopt;
  return walk_.at(p);
}

bool LazyCodeLines::contains(std::size_t line) {
  load();
  return in_ranges(*ranges_, line);
}

void LazyCodeLines::load() {
  if (!ranges_) ranges_ = code_block_ranges(text_, kCodeBlockPieceBytes);
}

// The one START/END check: trimmed form, cheap pre-tests, then the pattern.
std::optional<std::string_view> envelope_name(std::string_view line, const Regex& re) {
  if (line.find(kEnvelopeKey) == npos) return std::nullopt;
  std::string_view t = trim_ws(line);
  // Bytes that are not UTF-8 match no item of the pattern, but its anchors would
  // take them for the line's end: such a line is no envelope line.
  if (!t.starts_with("<!--") || !t.ends_with("-->") || !valid_utf8(t)) return std::nullopt;
  RegexMatcher m(re);
  auto hit = checked(m.match_valid_at(t, 0));
  if (!hit) return std::nullopt;
  return hit->group(t, 1);
}

LineMarkers::LineMarkers(std::string_view line) : line_(line), head_(marker_head_re()) {}

bool LineMarkers::valid(std::size_t a, std::size_t b) {
  if (a < valid_from_ || a > valid_to_) {
    valid_from_ = valid_to_ = a;  // `a` starts a character: an ASCII "{"
    bad_ = npos;
  }
  if (bad_ != npos) return b <= bad_;
  while (valid_to_ < b) {
    std::size_t pos = valid_to_;
    if (static_cast<unsigned char>(line_[pos]) < 0x80) {
      ++pos;
    } else if (!decode_utf8(line_, pos)) {
      bad_ = valid_to_;
      return false;
    }
    valid_to_ = pos;
  }
  return true;
}

std::optional<SlotMarker> LineMarkers::at(std::size_t open) {
  const std::size_t after_open = open + kMarkerOpen.size();
  if (close_from_ == npos || after_open < close_from_ || (close_ != npos && close_ < after_open)) {
    close_ = line_.find('}', after_open);
    close_from_ = after_open;
  }
  if (close_ == npos) return std::nullopt;
  const std::size_t close = close_;
  if (close + 1 >= line_.size() || line_[close + 1] != '}') return std::nullopt;
  if (!valid(open, close)) return std::nullopt;
  const std::string_view subject = line_.substr(open, close - open);
  auto hit = checked(head_.match_valid_at(subject, 0));
  if (!hit) return std::nullopt;
  SlotMarker m;
  m.start = open;
  m.end = close + 2;
  m.name = *hit->group(subject, 1);
  if (auto dash = hit->groups[2]) {
    m.description = trim_ws(line_.substr(open + dash->end, close - open - dash->end));
  } else if (open + hit->whole().end != close) {
    return std::nullopt;  // "}}" must follow the name
  }
  return m;
}

std::optional<SlotMarker> LineMarkers::next(std::size_t from) {
  for (std::size_t s = line_.find(kMarkerOpen, from); s != npos; s = line_.find(kMarkerOpen, s + 1)) {
    if (auto m = at(s)) return m;
    if (close_ == npos) break;  // no "}" is left: no later opening holds a marker
  }
  return std::nullopt;
}

bool word_name(std::string_view name) {
  if (name.empty()) return false;
  std::string probe = std::string(kMarkerOpen) + std::string(name) + "}}";
  auto m = LineMarkers(probe).at(0);
  return m && m->name.size() == name.size() && m->end == probe.size();
}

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

void warn_legacy(std::string_view name) {
  warn_line(fmt::format(
      "warning: slot '{}' has no envelope wrapper (legacy mode). Consider running expand_slot_envelopes().", name));
}

const Regex& slot_regex() {
  static const Regex re = compile_constant(kSlotPattern, "SLOT_REGEX");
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

Result<Regex> compile_slot_name_pattern(std::string_view name) {
  auto re = Regex::compile(slot_name_pattern(name));
  if (!re) return std::unexpected(pattern_error(name, re.error()));
  return re;
}

}  // namespace slot_detail

std::optional<std::string_view> envelope_start_name(std::string_view line) {
  return envelope_name(line, envelope_start_re());
}

std::optional<std::string_view> envelope_end_name(std::string_view line) {
  return envelope_name(line, envelope_end_re());
}

namespace {

// Calls `each` with every marker occurrence, by line and left to right within a
// line, and the number of its line.
template <class F>
void each_marker(std::string_view text, F&& each) {
  LineWalker walk(text);
  KeyFinder markers(text, kMarkerOpen);
  for (std::size_t p = markers.next(0); p != npos;) {
    LineRef l = walk.at(p);
    LineMarkers(l.text).each([&](const SlotMarker& m) { each(m, l.number, l.begin); });
    p = markers.next(l.next);
  }
}

// Every marker of a listing asks whether it is code: where the text holds one, the parse
// comes first, and the list gets room for one entry a marker.
void prepare_for_markers(std::string_view text, LazyCodeLines& code, std::vector<SlotInfo>& out) {
  if (const std::size_t markers = count_key(text, kMarkerOpen); markers > 0) {
    code.load();
    out.reserve(markers);
  }
}

}  // namespace

std::vector<SlotInfo> find_slots(std::string_view text) {
  std::vector<SlotInfo> out;
  LazyCodeLines code(text);
  prepare_for_markers(text, code, out);
  const NameSet names = names_of(text, code);
  each_marker(text, [&](const SlotMarker& m, std::size_t line, std::size_t) {
    SlotInfo s;
    s.name = std::string(m.name);
    if (m.description) s.description = std::string(*m.description);
    s.line = line;
    s.in_code_block = code.contains(line);
    s.legacy = !names.contains(m.name);
    out.push_back(std::move(s));
  });
  return out;
}

std::vector<SlotInfo> list_empty(std::string_view text) {
  std::vector<SlotInfo> out;
  LazyCodeLines code(text);
  prepare_for_markers(text, code, out);
  const NameSet names = names_of(text, code);
  each_slot(text, code, names, [&](const WalkedSlot& w) {
    if (!w.empty) return;
    SlotInfo s;
    s.name = std::string(w.name);
    if (w.description) s.description = std::string(*w.description);
    s.line = w.line;
    s.legacy = w.legacy;
    out.push_back(std::move(s));
  });
  return out;
}

std::vector<std::string> list_slot_names(std::string_view text) {
  std::vector<std::string> out;
  LazyCodeLines code(text);
  // Every slot asks whether its line is code: the parse comes first, so that the list
  // never grows beside the parser's tree (a text without a candidate line is not parsed).
  if (find_key(text, kMarkerOpen, 0) != npos || find_key(text, kEnvelopeKey, 0) != npos) code.load();
  const NameSet names = names_of(text, code);
  each_slot(text, code, names, [&](const WalkedSlot& w) { out.emplace_back(w.name); });
  return out;
}

SlotTally tally_slots(std::string_view text) {
  SlotTally t;
  LazyCodeLines code(text);
  const NameSet names = names_of(text, code);
  each_slot(text, code, names, [&](const WalkedSlot& w) {
    ++t.slots;
    t.empty += w.empty ? 1 : 0;
  });
  return t;
}

std::string expand_slot_envelopes(std::string_view text) {
  // A line left unwrapped because wrapping it would change a line's code status may
  // become wrappable once the lines after it are wrapped (their END line closes the
  // list it would have reopened): the expansion runs again over its own result until
  // nothing changes, so that expanding the result once more changes nothing.
  bool again = false;
  std::string out = expand_once(text, again);
  while (again) out = expand_once(out, again);
  return out;
}

bool has_envelope(std::string_view text, std::string_view name) {
  LazyCodeLines code(text);
  return has_real_start(text, name, code);
}

Result<std::string> fill_slot(std::string_view text, std::string_view name, std::string_view value, bool replace) {
  return walked_fill(text, name, value, replace, /*warn=*/true);
}

Result<std::string> fill_slot_quiet(std::string_view text, std::string_view name, std::string_view value,
                                    bool replace) {
  return walked_fill(text, name, value, replace, /*warn=*/false);
}

Result<std::string> fill_slot_legacy(std::string_view text, std::string_view name, std::string_view value) {
  warn_legacy(name);
  LazyCodeLines code(text);
  return walked_legacy_fill(text, name, value, code, visit(text, code, names_of(text, code), name));
}

bool only_in_other_bodies(std::string_view text, std::string_view name) {
  LazyCodeLines code(text);
  const Visited v = visit(text, code, names_of(text, code), name);
  auto around = v.bodies.begin();
  bool found = false, elsewhere = false;
  each_marker(text, [&](const SlotMarker& m, std::size_t line, std::size_t line_begin) {
    if (m.name != name || code.contains(line)) return;
    const Body* b = body_around(v.bodies, &around, line_begin);
    found = true;
    elsewhere = elsewhere || !b || b->name == name;
  });
  return found && !elsewhere;
}

}  // namespace tevo_core

#undef SLOT_W
#undef SLOT_S

#include "tevo_core/slot_fills.h"

#include "tevo_core/code_blocks.h"
#include "tevo_core/slots.h"
#include "tevo_core/slots_detail.h"
#include "tevo_core/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tevo_core {

using namespace slot_detail;

// How the one reading stays exact while fills change the text.
//
// The answers depend on the markers and envelope lines of the text and on which
// lines are code. A fill replaces an envelope's body or one marker; the index keeps
// the envelopes' emptiness, the markers and the legacy markers of the names the run
// asks about up to date (and the count of all listed slots). It keeps the code lines
// as they were, which holds for every fill it makes itself:
//
// - An envelope whose START and END lines each begin a block of the document, the
//   END line at the line's first byte, holds its body between two HTML comments that
//   end on their own line: after the END line no block is open, whatever the body
//   was, as long as the new body opens neither a fence nor an HTML block (which alone
//   could run on over the END line). The lines after it parse as before.
// - A marker whose line begins, before the marker, with a character no block can start
//   with (after indentation and the marks of block quotes, lists and headings), or
//   whose value begins with one, keeps its line's kind whatever replaces it, as long
//   as no ">" comes or goes (it ends HTML blocks) and the line stays one line.
//
// Every other fill, and every fill after it, is made by fill_slot on the whole text.
// So are all fills on a text whose envelopes nest (an envelope line inside a body) or
// that holds a CR run before a line feed (each rebuild of the lines drops one CR).
struct SlotFills::Index {
  struct Env {
    std::string_view name;
    bool has_end = false;
    std::size_t body_begin = 0, body_end = 0;
    std::size_t nonblank = 0;   // body lines that are not blank
    std::size_t own_first = 0;  // body lines whose first marker is the envelope's own
    std::size_t own_any = 0;    // markers of its own name anywhere in the body
    bool neutral = false;       // its fills leave the code lines as they are
    bool replaced = false;
    std::string value;  // the body since it was replaced, without its last LF

    bool empty() const { return nonblank == 0 || own_first > 0; }  // as list_empty reads it
    bool takes() const { return nonblank == 0 || own_any > 0; }    // as fill_slot reads it
  };
  // Where a name's marker pattern matches outside code blocks.
  struct Occurrence {
    std::size_t start = 0, end = 0;      // offsets in the text
    std::size_t line = 0, line_end = 0;  // its line: first byte, and its LF (or the text's end)
    long env = -1;                       // the envelope whose body holds the line
    bool marker = false;                 // one of the line's markers, not inside another
    bool consumed = false;
  };
  // One of the names the run asks about.
  struct Name {
    std::vector<std::size_t> envs;  // its envelopes, in text order
    std::set<std::size_t> takers;   // indices into `envs` of those that take a value
    std::size_t empty_envs = 0;
    std::size_t bare = 0;     // listed bare markers (outside code and bodies, no envelope)
    std::size_t markers = 0;  // markers anywhere
    std::vector<Occurrence> occurrences;
    std::size_t cursor = 0;                    // occurrences before it are consumed or replaced
    std::size_t bare_cursor = 0;               // listed bare markers before it are consumed
    std::optional<bool> only_in_other_bodies;  // known since its markers last changed
  };
  // A line a legacy fill changed: its markers as they are now.
  struct EditedLine {
    std::vector<std::pair<std::size_t, std::string_view>> markers;  // start, name; in order
    std::vector<bool> alive;
    std::size_t first_alive = 0;
    long nonws = 0;  // characters other than white space
  };
  struct ViewHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  std::string_view text;
  std::vector<Env> envs;
  std::unordered_map<std::string, Name, ViewHash, std::equal_to<>> names;
  std::map<std::size_t, std::pair<std::size_t, std::string>> edits;  // legacy edits: start -> (end, value)
  std::map<std::size_t, EditedLine> edited_lines;                    // by the line's first byte
  std::size_t empty_envs = 0;                                        // of all names
  std::size_t bare = 0;                                              // of all names
  std::size_t crlf = 0;                                              // CR-LF pairs of the text
  bool rebuilt = false;  // a fill rebuilt the lines: every CR before an LF is gone

  Name* find(std::string_view n) {
    auto it = names.find(n);
    return it == names.end() ? nullptr : &it->second;
  }

  // The envelope's place among its name's envelopes, when the run asks about that name.
  std::optional<std::size_t> rank_of(std::size_t e) {
    Name* n = find(envs[e].name);
    if (!n) return std::nullopt;
    auto it = std::lower_bound(n->envs.begin(), n->envs.end(), e);
    return static_cast<std::size_t>(it - n->envs.begin());
  }

  // Calls `change` on envelope `e`, keeping the counts of empty and taking envelopes.
  template <class F>
  void update_env(std::size_t e, F&& change) {
    Env& env = envs[e];
    Name* n = find(env.name);
    const auto k = rank_of(e);
    if (env.empty()) {
      --empty_envs;
      if (n) --n->empty_envs;
    }
    if (n) n->takers.erase(*k);
    change(env);
    if (env.empty()) {
      ++empty_envs;
      if (n) ++n->empty_envs;
    }
    if (n && env.takes()) n->takers.insert(*k);
  }

  // text[a, b) as the text now holds it: legacy edits applied, and lines rebuilt
  // when a fill has rebuilt them. [a, b) lies outside every replaced body.
  void append_current(std::string& out, std::size_t a, std::size_t b) const {
    for (auto it = edits.lower_bound(a); a < b;) {
      const std::size_t stop = it != edits.end() && it->first < b ? it->first : b;
      if (rebuilt)
        append_lines(out, text, a, stop);
      else
        out.append(text.substr(a, stop - a));
      if (stop == b) break;
      out += it->second.second;
      a = it->second.first;
      ++it;
    }
  }

  std::string materialize() const {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    std::size_t at = 0;
    for (const Env& e : envs) {
      if (!e.replaced) continue;
      append_current(out, at, e.body_begin);
      out += e.value;
      out += '\n';
      at = e.body_end;
    }
    append_current(out, at, text.size());
    return out;
  }
};

namespace {

using Index = SlotFills::Index;

std::size_t count_crlf(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t p = s.find("\r\n"); p != npos; p = s.find("\r\n", p + 2)) ++n;
  return n;
}

// Characters other than white space (an ill-formed byte run counts as one).
long non_white(std::string_view s) {
  long n = 0;
  for (std::size_t pos = 0; pos < s.size();) {
    auto cp = decode_utf8(s, pos);
    if (!cp || !is_white_space(*cp)) ++n;
  }
  return n;
}

// A value that can make nothing the index must see: no marker opening, no envelope
// keyword, no CR, and nothing that opens a fence or an HTML block (a "<" as a line's
// first character after indentation and the marks of block quotes and lists).
bool inert(std::string_view v) {
  if (v.find(kMarkerOpen) != npos || v.find(kEnvelopeKey) != npos || v.find('\r') != npos) return false;
  if (v.find("```") != npos || v.find("~~~") != npos) return false;
  for (std::size_t begin = 0; begin <= v.size();) {
    std::size_t lf = v.find('\n', begin);
    std::string_view line = v.substr(begin, lf == npos ? npos : lf - begin);
    std::size_t i = line.find_first_not_of(" \t>*+-0123456789.)");
    if (i != npos && line[i] == '<') return false;
    if (lf == npos) break;
    begin = lf + 1;
  }
  return true;
}

// Calls `f(marker, is_marker)` for every place in `line` where SLOT_REGEX matches when
// the search starts at an opening: the line's markers (is_marker) and the places
// inside them.
template <class F>
void each_occurrence(std::string_view line, F&& f) {
  LineMarkers markers(line);
  std::size_t marker_end = 0;
  for (std::size_t s = line.find(kMarkerOpen); s != npos; s = line.find(kMarkerOpen, s + 1)) {
    auto m = markers.at(s);
    if (!m) continue;
    const bool is_marker = m->start >= marker_end;
    if (is_marker) marker_end = m->end;
    f(*m, is_marker);
  }
}

struct EnvLine {
  LineRef line;
  std::string_view name;
  bool start = false;
};

// The code lines (overlapping or adjacent ranges merged) and the first lines of the
// top-level blocks, from one parse in pieces.
struct Blocks {
  CodeLineRanges code;
  std::vector<std::size_t> top;

  bool begins_block(std::size_t line) const { return std::binary_search(top.begin(), top.end(), line); }
};

Blocks read_blocks(std::string_view text) {
  Blocks b;
  for_each_piece(text, kCodeBlockPieceBytes, [&](TextPiece&& p) {
    for (auto r : p.code) {
      if (!b.code.empty() && r.first <= b.code.back().second + 1)
        b.code.back().second = std::max(b.code.back().second, r.second);
      else
        b.code.push_back(r);
    }
    b.top.insert(b.top.end(), p.top_level_starts.begin(), p.top_level_starts.end());
  });
  return b;
}

// The envelope lines outside code blocks, in text order.
std::vector<EnvLine> envelope_lines(std::string_view text, const CodeLineRanges& code) {
  std::vector<EnvLine> lines;
  CandidateLines walk(text);
  for (auto l = walk.next(0); l; l = walk.next(l->next)) {
    if (l->text.find(kEnvelopeKey) == npos || in_ranges(code, l->number)) continue;
    if (auto n = envelope_start_name(l->text))
      lines.push_back({*l, *n, true});
    else if (auto m = envelope_end_name(l->text))
      lines.push_back({*l, *m, false});
  }
  return lines;
}

// The lines of text[begin, end) that are not blank.
std::size_t nonblank_lines(std::string_view text, std::size_t begin, std::size_t end) {
  std::size_t n = 0;
  for (std::size_t p = begin; p < end;) {
    LineRef b = line_from(text, p, 0);
    if (!is_blank(text.substr(b.begin, b.end - b.begin))) ++n;
    p = b.next;
  }
  return n;
}

// The envelopes of `lines` into the index, and the names that have one; none when
// envelopes nest. Each START line must be followed, among the envelope lines, by its
// END line (or stand last), so that no body holds an envelope line.
std::optional<std::unordered_set<std::string_view>> add_envelopes(Index& ix, const std::vector<EnvLine>& lines,
                                                                  const Blocks& blocks) {
  const std::string_view text = ix.text;
  std::unordered_set<std::string_view> names;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].start) continue;  // an END line outside every body
    const LineRef& start = lines[i].line;
    Index::Env e;
    e.name = lines[i].name;
    e.body_begin = start.next;
    if (i + 1 < lines.size()) {
      if (lines[i + 1].start || lines[i + 1].name != e.name) return std::nullopt;  // nested
      const LineRef& end = lines[i + 1].line;
      e.has_end = true;
      e.body_end = end.begin;
      e.neutral = blocks.begins_block(start.number) && start.text.find('\r') == npos &&
                  blocks.begins_block(end.number) && text[end.begin] == '<' && end.text.find('\r') == npos;
      ++i;
    } else {
      e.body_end = text.size();
    }
    e.nonblank = nonblank_lines(text, e.body_begin, e.body_end);
    names.insert(e.name);
    if (Index::Name* n = ix.find(e.name)) n->envs.push_back(ix.envs.size());
    ix.envs.push_back(std::move(e));
  }
  return names;
}

// The markers into the index: the bodies' own ones, the listed bare ones (outside code,
// bodies and the names with an envelope), and those of the names asked about.
void add_markers(Index& ix, const CodeLineRanges& code, const std::unordered_set<std::string_view>& env_names) {
  CandidateLines walk(ix.text);
  std::size_t next_env = 0;  // the first envelope whose body does not end before the line
  for (auto l = walk.next(0); l; l = walk.next(l->next)) {
    if (l->text.find(kMarkerOpen) == npos) continue;
    while (next_env < ix.envs.size() && ix.envs[next_env].body_end <= l->begin) ++next_env;
    const long env =
        next_env < ix.envs.size() && ix.envs[next_env].body_begin <= l->begin ? static_cast<long>(next_env) : -1;
    const bool in_code = in_ranges(code, l->number);
    bool first = true;
    each_occurrence(l->text, [&](const SlotMarker& m, bool is_marker) {
      if (env >= 0) {
        Index::Env& e = ix.envs[static_cast<std::size_t>(env)];
        if (m.name == e.name) {
          ++e.own_any;
          if (is_marker && first) ++e.own_first;
        }
      } else if (is_marker && !in_code && !env_names.contains(m.name)) {
        ++ix.bare;
        if (Index::Name* n = ix.find(m.name)) ++n->bare;
      }
      if (is_marker) first = false;
      Index::Name* n = ix.find(m.name);
      if (!n) return;
      if (is_marker) ++n->markers;
      if (!in_code) n->occurrences.push_back({l->begin + m.start, l->begin + m.end, l->begin, l->end, env, is_marker});
    });
  }
}

// The counts of empty envelopes and the envelopes that take a value, once their
// markers are counted.
void count_envelopes(Index& ix) {
  for (std::size_t k = 0; k < ix.envs.size(); ++k) {
    const Index::Env& e = ix.envs[k];
    if (e.empty()) ++ix.empty_envs;
    if (Index::Name* n = ix.find(e.name)) {
      if (e.empty()) ++n->empty_envs;
      if (e.takes()) n->takers.insert(*ix.rank_of(k));
    }
  }
}

// Reads the text once into an index for the names in `asked`; nullptr when the text
// needs fills one by one.
std::unique_ptr<Index> build_index(std::string_view text, const std::vector<std::string>& asked) {
  if (text.find("\r\r\n") != npos) return nullptr;
  auto ix = std::make_unique<Index>();
  ix->text = text;
  ix->crlf = count_crlf(text);
  for (const auto& n : asked) ix->names.try_emplace(n);
  if (find_key(text, kMarkerOpen, 0) == npos && find_key(text, kEnvelopeKey, 0) == npos) return ix;

  const Blocks blocks = read_blocks(text);
  const auto env_names = add_envelopes(*ix, envelope_lines(text, blocks.code), blocks);
  if (!env_names) return nullptr;
  add_markers(*ix, blocks.code, *env_names);
  count_envelopes(*ix);
  return ix;
}

// The envelope fill_slot fills: the first one with `replace`, else the first that
// takes a value; none when none takes it. Errors: fill_slot's for an envelope without
// an END line that the walk reaches (the last one, when none takes the value).
Result<std::optional<std::size_t>> envelope_to_fill(const Index& ix, const Index::Name& n, std::string_view name,
                                                    bool replace) {
  std::optional<std::size_t> pick;
  if (replace)
    pick = 0;
  else if (!n.takers.empty())
    pick = *n.takers.begin();
  const std::size_t e = pick ? n.envs[*pick] : n.envs.back();
  if (!ix.envs[e].has_end) return fail(fmt::format("slot '{}' has a START line without an END line", name));
  if (!pick) return std::nullopt;
  return e;
}

// Whether `value` as the envelope's body changes the text: the body reads otherwise
// now, or this is the first rebuild of the lines and it drops a CR outside the body.
bool body_changes(const Index& ix, const Index::Env& env, std::string_view value) {
  std::string old;
  if (env.replaced) {
    old = env.value;
    old += '\n';
  } else {
    ix.append_current(old, env.body_begin, env.body_end);
  }
  bool changed = old.size() != value.size() + 1 || old.back() != '\n' || !old.starts_with(value);
  if (!ix.rebuilt && ix.crlf > count_crlf(ix.text.substr(env.body_begin, env.body_end - env.body_begin)))
    changed = true;
  return changed;
}

// Before an envelope's body is first replaced: its markers stop counting (those a
// legacy fill has filled already count no more), and its legacy edits go with it.
void drop_body(Index& ix, const Index::Env& env) {
  const std::string_view body = ix.text.substr(env.body_begin, env.body_end - env.body_begin);
  CandidateLines lines(body);
  for (auto l = lines.next(0); l; l = lines.next(l->next)) {
    const std::size_t at = env.body_begin + l->begin;
    auto edited = ix.edited_lines.find(at);
    each_occurrence(l->text, [&](const SlotMarker& m, bool is_marker) {
      if (!is_marker) return;
      if (edited != ix.edited_lines.end()) {
        const auto& el = edited->second;
        for (std::size_t k = 0; k < el.markers.size(); ++k)
          if (el.markers[k].first == at + m.start && !el.alive[k]) return;  // filled already
      }
      if (Index::Name* mn = ix.find(m.name)) {
        --mn->markers;
        mn->only_in_other_bodies.reset();
      }
    });
    if (edited != ix.edited_lines.end()) ix.edited_lines.erase(edited);
  }
  ix.edits.erase(ix.edits.lower_bound(env.body_begin), ix.edits.lower_bound(env.body_end));
}

// The name's first occurrence that is neither consumed nor in a replaced body, the
// cursor moved up to it; nullptr when none is left.
Index::Occurrence* next_occurrence(const Index& ix, Index::Name& n) {
  for (; n.cursor < n.occurrences.size(); ++n.cursor) {
    Index::Occurrence& o = n.occurrences[n.cursor];
    if (!o.consumed && !(o.env >= 0 && ix.envs[static_cast<std::size_t>(o.env)].replaced)) return &o;
  }
  return nullptr;
}

// The name's first listed bare marker that is not consumed, the bare cursor moved up
// to it; nullptr when none is left.
Index::Occurrence* next_bare(Index::Name& n) {
  for (; n.bare_cursor < n.occurrences.size(); ++n.bare_cursor) {
    Index::Occurrence& o = n.occurrences[n.bare_cursor];
    if (!o.consumed && o.marker && o.env < 0) return &o;
  }
  return nullptr;
}

// Whether the name's markers outside code blocks all lie in the bodies of envelopes of
// other names (and it has one).
bool markers_only_in_other_bodies(const Index& ix, std::string_view name, const Index::Name& n) {
  bool found = false;
  for (const Index::Occurrence& o : n.occurrences) {
    if (!o.marker || o.consumed) continue;
    if (o.env >= 0 && ix.envs[static_cast<std::size_t>(o.env)].replaced) continue;
    if (o.env < 0 || ix.envs[static_cast<std::size_t>(o.env)].name == name) return false;
    found = true;
  }
  return found;
}

// No other legacy edit on the occurrence's line begins in it or within 9 bytes after
// it, and none on the line ends within 9 bytes before it.
bool no_edit_near(const Index& ix, const Index::Occurrence& occ) {
  auto next = ix.edits.lower_bound(occ.start);
  if (next != ix.edits.end() && next->first < occ.line_end && next->first < occ.end + 9) return false;
  if (next != ix.edits.begin() && std::prev(next)->first >= occ.line && std::prev(next)->second.first + 9 > occ.start)
    return false;
  return true;
}

// True when `value` can replace the occurrence where it stands, every line's code
// status kept: a marker alone in its span, after a "}" that closes every opening
// before it, with no other edit near it, on a line (`line`, the occurrence's) that
// keeps its kind.
bool fills_in_place(const Index& ix, const Index::Occurrence& occ, std::string_view line, std::string_view value) {
  const std::string_view text = ix.text;
  const std::size_t ms = occ.start, me = occ.end;
  const std::size_t rel = ms - occ.line;
  if (!occ.marker || value.find('\n') != npos) return false;
  if (text.substr(ms + 1, me - ms - 1).find(kMarkerOpen) != npos) return false;
  const std::size_t brace = rel == 0 ? npos : line.rfind('}', rel - 1);
  const std::size_t q = brace == npos ? 0 : brace + 1;
  if (line.substr(q, rel - q).find(kMarkerOpen) != npos) return false;
  if (!no_edit_near(ix, occ)) return false;
  // The line keeps its kind: after the same indentation and marks of block quotes,
  // lists and headings comes a character that begins no block, the line's own before
  // the marker or the value's first; no ">" comes or goes, no CR splits the line
  // before the marker.
  constexpr std::string_view marks = " \t>*+-0123456789.)#";
  constexpr std::string_view openers = "`~<=_";
  const std::size_t pc = line.find_first_not_of(marks);
  if (pc == npos || pc > rel || openers.find(line[pc]) != npos) return false;
  if (pc == rel && (value.empty() || marks.find(value[0]) != npos || openers.find(value[0]) != npos)) return false;
  if (auto first_edit = ix.edits.lower_bound(occ.line);
      first_edit != ix.edits.end() && first_edit->first <= occ.line + pc)
    return false;
  if (text.substr(ms, me - ms).find('>') != npos || value.find('>') != npos) return false;
  if (line.substr(0, rel).find('\r') != npos) return false;
  // No marker opening or envelope keyword forms across the value's ends.
  const std::size_t lo = std::max(occ.line, ms >= 8 ? ms - 8 : 0);
  std::string window(text.substr(lo, ms - lo));
  window += value;
  window += text.substr(me, std::min(occ.line_end, me + 8) - me);
  return window.find(kMarkerOpen) == npos && window.find(kEnvelopeKey) == npos;
}

// A legacy fill of an occurrence inside an envelope's body, on `line`: the envelope's
// emptiness may change with the line's first marker or its blankness, which the
// line's record keeps as its markers are filled.
void note_line_edit(Index& ix, const Index::Occurrence& occ, std::string_view line, std::string_view value) {
  const std::size_t e = static_cast<std::size_t>(occ.env);
  auto [it, fresh] = ix.edited_lines.try_emplace(occ.line);
  Index::EditedLine& el = it->second;
  if (fresh) {
    each_occurrence(line, [&](const SlotMarker& m, bool is_marker) {
      if (is_marker) el.markers.emplace_back(occ.line + m.start, m.name);
    });
    el.alive.assign(el.markers.size(), true);
    el.nonws = non_white(line);
  }
  const std::string_view env_name = ix.envs[e].name;
  auto own = [&] { return el.first_alive < el.markers.size() && el.markers[el.first_alive].second == env_name; };
  const bool own_before = own();
  const bool blank_before = el.nonws == 0;
  for (std::size_t k = 0; k < el.markers.size(); ++k)
    if (el.markers[k].first == occ.start) el.alive[k] = false;
  while (el.first_alive < el.markers.size() && !el.alive[el.first_alive]) ++el.first_alive;
  el.nonws += non_white(value) - non_white(ix.text.substr(occ.start, occ.end - occ.start));
  const bool own_after = own();
  const bool blank_after = el.nonws == 0;
  if (own_before != own_after || blank_before != blank_after)
    ix.update_env(e, [&](Index::Env& en) {
      if (own_before && !own_after) --en.own_first;
      if (!own_before && own_after) ++en.own_first;
      if (!blank_before && blank_after) --en.nonblank;
      if (blank_before && !blank_after) ++en.nonblank;
    });
}

}  // namespace

SlotFills::SlotFills(std::string text, const std::vector<std::string>& names) : text_(std::move(text)) {
  index_ = build_index(text_, names);
}

SlotFills::~SlotFills() = default;

void SlotFills::to_plain() {
  if (!index_) return;
  std::string now = index_->materialize();
  index_.reset();
  text_ = std::move(now);
}

const std::string& SlotFills::text() {
  to_plain();
  return text_;
}

bool SlotFills::listed_empty(std::string_view name) {
  if (index_ && !index_->find(name)) to_plain();
  if (!index_) {
    auto empty = list_empty(text_);
    return std::any_of(empty.begin(), empty.end(), [&](const SlotInfo& s) { return s.name == name; });
  }
  Index::Name* n = index_->find(name);
  return n->empty_envs > 0 || (n->envs.empty() && n->bare > 0);
}

bool SlotFills::has_envelope(std::string_view name) {
  if (index_ && !index_->find(name)) to_plain();
  if (!index_) return tevo_core::has_envelope(text_, name);
  return !index_->find(name)->envs.empty();
}

bool SlotFills::has_marker(std::string_view name) {
  if (index_ && !index_->find(name)) to_plain();
  if (!index_) {
    auto all = find_slots(text_);
    return std::any_of(all.begin(), all.end(), [&](const SlotInfo& s) { return s.name == name; });
  }
  return index_->find(name)->markers > 0;
}

bool SlotFills::only_in_other_bodies(std::string_view name) {
  if (index_ && !index_->find(name)) to_plain();
  if (!index_) return tevo_core::only_in_other_bodies(text_, name);
  Index::Name& n = *index_->find(name);
  if (!n.only_in_other_bodies) n.only_in_other_bodies = markers_only_in_other_bodies(*index_, name, n);
  return *n.only_in_other_bodies;
}

std::size_t SlotFills::empty_count() {
  if (!index_) return list_empty(text_).size();
  return index_->empty_envs + index_->bare;
}

Result<bool> SlotFills::plain_fill(std::string_view name, std::string_view value, bool replace, bool warned) {
  if (!warned && !tevo_core::has_envelope(text_, name)) warn_legacy(name);
  auto next = fill_slot_quiet(text_, name, value, replace);
  if (!next) return std::unexpected(std::move(next.error()));
  const bool changed = *next != text_;
  text_ = std::move(*next);
  return changed;
}

Result<bool> SlotFills::fill(std::string_view name, std::string_view value, bool replace) {
  if (index_ && (!inert(value) || !index_->find(name))) to_plain();
  if (!index_) return plain_fill(name, value, replace, false);
  if (!index_->find(name)->envs.empty()) return fill_envelope(name, value, replace);
  return fill_legacy(name, value, replace);
}

// The body of the envelope fill_slot picks becomes the value, when the envelope's
// fills leave the code lines as they are.
Result<bool> SlotFills::fill_envelope(std::string_view name, std::string_view value, bool replace) {
  Index& ix = *index_;
  auto picked = envelope_to_fill(ix, *ix.find(name), name, replace);
  if (!picked) return std::unexpected(std::move(picked.error()));
  if (!*picked) return false;  // no envelope takes the value: the text stays as it is
  const std::size_t e = **picked;
  if (!ix.envs[e].neutral) {
    to_plain();
    return plain_fill(name, value, replace, true);
  }
  const bool changed = body_changes(ix, ix.envs[e], value);
  if (!ix.envs[e].replaced) drop_body(ix, ix.envs[e]);
  ix.update_env(e, [&](Index::Env& en) {
    en.replaced = true;
    en.value.assign(value);
    en.nonblank = is_blank(value) ? 0 : 1;
    en.own_first = 0;
    en.own_any = 0;
  });
  ix.rebuilt = true;
  return changed;
}

// Legacy mode: the first listed bare marker of the name becomes the value, or, when
// none is listed, its first marker outside code blocks (bodies included), where it
// stands when that keeps every line's code status.
Result<bool> SlotFills::fill_legacy(std::string_view name, std::string_view value, bool replace) {
  warn_legacy(name);
  if (!word_name(name)) {
    to_plain();
    return plain_fill(name, value, replace, true);
  }
  Index& ix = *index_;
  Index::Name& n = *ix.find(name);
  Index::Occurrence* occ = n.bare > 0 ? next_bare(n) : next_occurrence(ix, n);
  if (!occ) return fail(fmt::format("slot '{}' not found outside code blocks", name));
  const std::string_view line = line_from(ix.text, occ->line, 0).text;
  if (!fills_in_place(ix, *occ, line, value)) {
    to_plain();
    return plain_fill(name, value, replace, true);
  }

  const bool changed = ix.text.substr(occ->start, occ->end - occ->start) != value || (!ix.rebuilt && ix.crlf > 0);
  occ->consumed = true;
  --n.markers;
  n.only_in_other_bodies.reset();
  ix.edits.emplace(occ->start, std::make_pair(occ->end, std::string(value)));
  if (occ->env < 0) {
    --n.bare;  // a listed bare marker: the line is outside code blocks and bodies
    --ix.bare;
  } else {
    note_line_edit(ix, *occ, line, value);
  }
  ix.rebuilt = true;
  return changed;
}

}  // namespace tevo_core

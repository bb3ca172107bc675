#include "tevo_core/slot_fills.h"

#include "tevo_core/code_blocks.h"
#include "tevo_core/slots.h"
#include "tevo_core/slots_detail.h"
#include "tevo_core/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

namespace tevo_core {

using namespace slot_detail;

// How the one reading stays exact while fills change the text.
//
// The answers depend on the markers and envelope lines of the text and on which
// lines are code. A fill replaces an envelope's body or one marker; the index keeps
// the markers, the envelopes' emptiness and the legacy markers up to date. It keeps
// the code lines as they were, which holds for every fill it makes itself:
//
// - An envelope whose START and END lines each begin a block of the document, the
//   END line at the line's first byte, holds its body between two HTML comments that
//   end on their own line: after the END line no block is open, whatever the body
//   was, as long as the new body opens neither a fence nor an HTML block (which alone
//   could run on over the END line). The lines after it parse as before.
// - A marker whose line begins, before the marker, with a character no block can start
//   with (after indentation and the marks of block quotes, lists and headings) keeps
//   its line's kind whatever replaces it, as long as no ">" comes or goes (it ends
//   HTML blocks) and the line stays one line.
//
// Every other fill, and every fill after it, is made by fill_slot on the whole text.
// So are all fills on a text whose envelopes nest (an envelope line inside a body) or
// that holds a CR run before a line feed (each rebuild of the lines drops one CR).
struct SlotFills::Index {
  struct Marker {
    std::size_t start = 0;  // offsets in the text
    std::size_t end = 0;
    std::string_view name;
    bool alive = true;
  };
  struct Line {
    std::size_t number = 0;
    std::size_t begin = 0;
    std::size_t end = 0;  // its LF, or the text's end
    std::string_view text;
    bool code = false;
    long env = -1;      // the envelope whose body holds it
    bool dead = false;  // that body was replaced
    std::vector<Marker> markers;
    std::size_t first_alive = 0;
    std::map<std::size_t, std::size_t> edits;  // legacy edits on the line: start -> end (offsets in the text)
    long nonws = -1;                           // characters other than white space, once counted
  };
  struct Env {
    std::string_view name;
    bool has_end = false;
    std::size_t body_begin = 0, body_end = 0;
    std::size_t first_line = 0, last_line = 0;  // candidate lines of the body: [first_line, last_line)
    std::size_t rank = 0;                       // its place among the envelopes of its name
    std::size_t nonblank = 0;                   // body lines that are not blank
    std::size_t own_first = 0;                  // body lines whose first marker is the envelope's own
    std::size_t own_any = 0;                    // markers of its own name anywhere in the body
    bool neutral = false;                       // its fills leave the code lines as they are
    bool replaced = false;
    std::string value;  // the body since it was replaced, without its last LF

    bool empty() const { return nonblank == 0 || own_first > 0; }  // as list_empty reads it
    bool takes() const { return nonblank == 0 || own_any > 0; }    // as fill_slot reads it
  };
  struct Occurrence {
    std::size_t line = 0;
    std::size_t start = 0;
    std::size_t end = 0;
    bool consumed = false;
  };
  struct Name {
    std::vector<std::size_t> envs;  // its envelopes, in text order
    std::set<std::size_t> takers;   // indices into `envs` of those that take a value
    std::size_t empty_envs = 0;
    std::size_t bare = 0;                 // listed bare markers (outside code and bodies, no envelope)
    std::size_t markers = 0;              // markers anywhere
    std::vector<Occurrence> occurrences;  // where its marker pattern matches outside code, in order
    std::size_t cursor = 0;
  };
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  std::string_view text;
  std::vector<Line> lines;
  std::vector<Env> envs;
  std::unordered_map<std::string, Name, NameHash, std::equal_to<>> names;
  std::map<std::size_t, std::pair<std::size_t, std::string>> edits;  // legacy edits: start -> (end, value)
  std::size_t empty_envs = 0;
  std::size_t bare = 0;
  std::size_t crlf = 0;  // CR-LF pairs of the text
  bool rebuilt = false;  // a fill rebuilt the lines: every CR before an LF is gone

  Name* find(std::string_view n) {
    auto it = names.find(n);
    return it == names.end() ? nullptr : &it->second;
  }
  Name& at(std::string_view n) {
    auto it = names.find(n);
    if (it == names.end()) it = names.emplace(std::string(n), Name{}).first;
    return it->second;
  }
  bool named(std::string_view n) {
    Name* s = find(n);
    return s && !s->envs.empty();
  }

  // Calls `change` on envelope `e`, keeping the counts of empty and taking envelopes.
  template <class F>
  void update_env(std::size_t e, F&& change) {
    Env& env = envs[e];
    Name& n = at(env.name);
    const std::size_t k = env.rank;
    if (env.empty()) {
      --n.empty_envs;
      --empty_envs;
    }
    n.takers.erase(k);
    change(env);
    if (env.empty()) {
      ++n.empty_envs;
      ++empty_envs;
    }
    if (env.takes()) n.takers.insert(k);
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

// Reads the text once into an index; nullptr when the text needs fills one by one.
std::unique_ptr<Index> build_index(std::string_view text) {
  if (text.find("\r\r\n") != npos) return nullptr;
  auto ix = std::make_unique<Index>();
  ix->text = text;
  ix->crlf = count_crlf(text);
  if (find_key(text, kMarkerOpen, 0) == npos && find_key(text, kEnvelopeKey, 0) == npos) return ix;

  CodeLineRanges code;
  std::vector<std::size_t> top;
  for_each_piece(text, kCodeBlockPieceBytes, [&](TextPiece&& p) {
    for (auto r : p.code) {
      if (!code.empty() && r.first <= code.back().second + 1)
        code.back().second = std::max(code.back().second, r.second);
      else
        code.push_back(r);
    }
    top.insert(top.end(), p.top_level_starts.begin(), p.top_level_starts.end());
  });
  auto begins_block = [&](std::size_t line) { return std::binary_search(top.begin(), top.end(), line); };

  // The candidate lines, their markers and where each name's marker pattern matches.
  std::vector<std::pair<std::size_t, std::string_view>> env_lines;  // (line index, name); START lines have START set
  std::vector<bool> is_start;
  CandidateLines walk(text);
  for (auto l = walk.next(0); l; l = walk.next(l->next)) {
    Index::Line line;
    line.number = l->number;
    line.begin = l->begin;
    line.end = l->end;
    line.text = l->text;
    line.code = in_ranges(code, l->number);
    const std::size_t idx = ix->lines.size();
    if (!line.code) {
      if (auto n = envelope_start_name(l->text)) {
        env_lines.emplace_back(idx, *n);
        is_start.push_back(true);
      } else if (auto m = envelope_end_name(l->text)) {
        env_lines.emplace_back(idx, *m);
        is_start.push_back(false);
      }
    }
    LineMarkers markers(l->text);
    std::size_t marker_end = 0;
    for (std::size_t s = l->text.find(kMarkerOpen); s != npos; s = l->text.find(kMarkerOpen, s + 1)) {
      auto m = markers.at(s);
      if (!m) continue;
      if (!line.code) ix->at(m->name).occurrences.push_back({idx, l->begin + m->start, l->begin + m->end});
      if (m->start >= marker_end) {
        line.markers.push_back({l->begin + m->start, l->begin + m->end, m->name});
        marker_end = m->end;
      }
    }
    ix->lines.push_back(std::move(line));
  }

  // Envelopes: each START line must be followed, among the envelope lines, by its END
  // line (or stand last), so that no body holds an envelope line.
  for (std::size_t i = 0; i < env_lines.size(); ++i) {
    if (!is_start[i]) continue;  // an END line outside every body
    const auto [idx, name] = env_lines[i];
    Index::Env e;
    e.name = name;
    const Index::Line& start = ix->lines[idx];
    e.body_begin = start.end < text.size() ? start.end + 1 : text.size();
    e.first_line = idx + 1;
    if (i + 1 < env_lines.size()) {
      if (is_start[i + 1] || env_lines[i + 1].second != name) return nullptr;  // nested
      const Index::Line& end = ix->lines[env_lines[i + 1].first];
      e.has_end = true;
      e.body_end = end.begin;
      e.last_line = env_lines[i + 1].first;
      e.neutral = begins_block(start.number) && start.text.find('\r') == npos && begins_block(end.number) &&
                  text[end.begin] == '<' && end.text.find('\r') == npos;
      ++i;
    } else {
      e.body_end = text.size();
      e.last_line = ix->lines.size();
    }
    const std::size_t k = ix->envs.size();
    for (std::size_t j = e.first_line; j < e.last_line; ++j) ix->lines[j].env = static_cast<long>(k);
    for (std::size_t p = e.body_begin; p < e.body_end;) {
      LineRef b = line_from(text, p, 0);
      if (!is_blank(text.substr(b.begin, b.end - b.begin))) ++e.nonblank;
      p = b.next;
    }
    ix->envs.push_back(std::move(e));
  }
  for (std::size_t k = 0; k < ix->envs.size(); ++k) {
    Index::Env& e = ix->envs[k];
    for (std::size_t j = e.first_line; j < e.last_line; ++j) {
      const Index::Line& l = ix->lines[j];
      if (!l.markers.empty() && l.markers.front().name == e.name) ++e.own_first;
    }
    Index::Name& n = ix->at(e.name);
    e.rank = n.envs.size();
    n.envs.push_back(k);
  }
  for (auto& [name, n] : ix->names)
    for (const auto& o : n.occurrences)
      if (ix->lines[o.line].env >= 0 && ix->envs[static_cast<std::size_t>(ix->lines[o.line].env)].name == name)
        ++ix->envs[static_cast<std::size_t>(ix->lines[o.line].env)].own_any;
  // Envelopes inside code lines hold own markers the index does not list as
  // occurrences; count those too.
  for (std::size_t k = 0; k < ix->envs.size(); ++k) {
    Index::Env& e = ix->envs[k];
    for (std::size_t j = e.first_line; j < e.last_line; ++j) {
      const Index::Line& l = ix->lines[j];
      if (!l.code) continue;
      LineMarkers markers(l.text);
      for (std::size_t s = l.text.find(kMarkerOpen); s != npos; s = l.text.find(kMarkerOpen, s + 1))
        if (l.text.substr(s + kMarkerOpen.size(), e.name.size()) == e.name)
          if (auto m = markers.at(s); m && m->name == e.name) ++e.own_any;
    }
  }
  for (std::size_t k = 0; k < ix->envs.size(); ++k) {
    Index::Env& e = ix->envs[k];
    Index::Name& n = ix->at(e.name);
    if (e.empty()) {
      ++n.empty_envs;
      ++ix->empty_envs;
    }
    if (e.takes()) n.takers.insert(e.rank);
  }
  for (const Index::Line& l : ix->lines) {
    for (const auto& m : l.markers) {
      Index::Name& n = ix->at(m.name);
      ++n.markers;
      if (!l.code && l.env < 0 && n.envs.empty()) {
        ++n.bare;
        ++ix->bare;
      }
    }
  }
  return ix;
}

}  // namespace

SlotFills::SlotFills(std::string text) : text_(std::move(text)) { index_ = build_index(text_); }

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
  if (!index_) {
    auto empty = list_empty(text_);
    return std::any_of(empty.begin(), empty.end(), [&](const SlotInfo& s) { return s.name == name; });
  }
  Index::Name* n = index_->find(name);
  return n && (n->empty_envs > 0 || (n->envs.empty() && n->bare > 0));
}

bool SlotFills::has_envelope(std::string_view name) {
  if (!index_) return tevo_core::has_envelope(text_, name);
  return index_->named(name);
}

bool SlotFills::has_marker(std::string_view name) {
  if (!index_) {
    auto all = find_slots(text_);
    return std::any_of(all.begin(), all.end(), [&](const SlotInfo& s) { return s.name == name; });
  }
  Index::Name* n = index_->find(name);
  return n && n->markers > 0;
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
  if (!index_) return plain_fill(name, value, replace, false);
  Index& ix = *index_;
  if (!inert(value)) {
    to_plain();
    return plain_fill(name, value, replace, false);
  }

  if (ix.named(name)) {
    Index::Name& n = ix.at(name);
    std::optional<std::size_t> pick;
    if (replace)
      pick = 0;
    else if (!n.takers.empty())
      pick = *n.takers.begin();
    const std::size_t last = n.envs.back();
    if (!pick) {
      // The walk reaches the last envelope; without its END line that is an error.
      if (!ix.envs[last].has_end) return fail(fmt::format("slot '{}' has a START line without an END line", name));
      return false;  // no envelope takes the value: the text stays as it is
    }
    const std::size_t e = n.envs[*pick];
    if (!ix.envs[e].has_end) return fail(fmt::format("slot '{}' has a START line without an END line", name));
    if (!ix.envs[e].neutral) {
      to_plain();
      return plain_fill(name, value, replace, true);
    }
    Index::Env& env = ix.envs[e];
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
    // The body's markers go with it.
    for (std::size_t j = env.first_line; j < env.last_line; ++j) {
      Index::Line& l = ix.lines[j];
      l.dead = true;
      for (auto& m : l.markers)
        if (m.alive) {
          m.alive = false;
          --ix.at(m.name).markers;
        }
      for (const auto& [start, end] : l.edits) ix.edits.erase(start);
      l.edits.clear();
    }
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

  // Legacy mode: the first marker of the name outside code blocks.
  warn_legacy(name);
  if (!word_name(name)) {
    to_plain();
    return plain_fill(name, value, replace, true);
  }
  Index::Name* n = ix.find(name);
  Index::Occurrence* occ = nullptr;
  if (n) {
    while (n->cursor < n->occurrences.size()) {
      Index::Occurrence& o = n->occurrences[n->cursor];
      if (!o.consumed && !ix.lines[o.line].dead) {
        occ = &o;
        break;
      }
      ++n->cursor;
    }
  }
  if (!occ) return fail(fmt::format("slot '{}' not found outside code blocks", name));

  Index::Line& line = ix.lines[occ->line];
  const std::size_t ms = occ->start, me = occ->end;
  auto marker = std::lower_bound(line.markers.begin(), line.markers.end(), ms,
                                 [](const Index::Marker& m, std::size_t at) { return m.start < at; });
  if (marker != line.markers.end() && (marker->start != ms || !marker->alive)) marker = line.markers.end();
  const std::string_view text = ix.text;
  auto in_place = [&]() {
    // The marker is one of the line's markers, alone in its span, after a "}" that
    // closes every opening before it, and no other edit stands near it.
    if (marker == line.markers.end() || value.find('\n') != npos) return false;
    if (text.substr(ms + 1, me - ms - 1).find(kMarkerOpen) != npos) return false;
    const std::size_t rel = ms - line.begin;
    const std::size_t brace = rel == 0 ? npos : line.text.rfind('}', rel - 1);
    const std::size_t q = brace == npos ? 0 : brace + 1;
    if (line.text.substr(q, rel - q).find(kMarkerOpen) != npos) return false;
    auto next = line.edits.lower_bound(ms);
    if (next != line.edits.end() && next->first < me + 9) return false;
    if (next != line.edits.begin() && std::prev(next)->second + 9 > ms) return false;
    // The line keeps its kind: after the same indentation and marks of block quotes,
    // lists and headings comes a character that begins no block, the line's own before
    // the marker or the value's first; no ">" comes or goes, no CR splits the line
    // before the marker.
    constexpr std::string_view marks = " \t>*+-0123456789.)#";
    constexpr std::string_view openers = "`~<=_";
    const std::size_t pc = line.text.find_first_not_of(marks);
    if (pc == npos || pc > rel || openers.find(line.text[pc]) != npos) return false;
    if (pc == rel && (value.empty() || marks.find(value[0]) != npos || openers.find(value[0]) != npos)) return false;
    if (!line.edits.empty() && line.edits.begin()->first <= line.begin + pc) return false;
    if (text.substr(ms, me - ms).find('>') != npos || value.find('>') != npos) return false;
    if (line.text.substr(0, me - line.begin).find('\r') != npos) return false;
    // No marker opening or envelope keyword forms across the value's ends.
    const std::size_t lo = std::max(line.begin, ms >= 8 ? ms - 8 : 0);
    std::string window(text.substr(lo, ms - lo));
    window += value;
    window += text.substr(me, std::min(line.end, me + 8) - me);
    return window.find(kMarkerOpen) == npos && window.find(kEnvelopeKey) == npos;
  };
  if (!in_place()) {
    to_plain();
    return plain_fill(name, value, replace, true);
  }

  const bool changed = text.substr(ms, me - ms) != value || (!ix.rebuilt && ix.crlf > 0);
  occ->consumed = true;
  ++n->cursor;
  marker->alive = false;
  --n->markers;
  line.edits.emplace(ms, me);
  ix.edits.emplace(ms, std::make_pair(me, std::string(value)));
  if (line.env < 0) {
    --n->bare;  // a listed bare marker: the line is outside code blocks and bodies
    --ix.bare;
  } else {
    const std::size_t e = static_cast<std::size_t>(line.env);
    const std::string_view env_name = ix.envs[e].name;
    const bool own_before = line.first_alive < line.markers.size() && line.markers[line.first_alive].name == env_name;
    while (line.first_alive < line.markers.size() && !line.markers[line.first_alive].alive) ++line.first_alive;
    const bool own_after = line.first_alive < line.markers.size() && line.markers[line.first_alive].name == env_name;
    if (line.nonws < 0) line.nonws = non_white(line.text);
    const bool blank_before = line.nonws == 0;
    line.nonws += non_white(value) - non_white(text.substr(ms, me - ms));
    const bool blank_after = line.nonws == 0;
    if (own_before != own_after || blank_before != blank_after)
      ix.update_env(e, [&](Index::Env& en) {
        if (own_before && !own_after) --en.own_first;
        if (!own_before && own_after) ++en.own_first;
        if (!blank_before && blank_after) --en.nonblank;
        if (blank_before && !blank_after) ++en.nonblank;
      });
  }
  if (line.env < 0)
    while (line.first_alive < line.markers.size() && !line.markers[line.first_alive].alive) ++line.first_alive;
  ix.rebuilt = true;
  return changed;
}

}  // namespace tevo_core

#include "tevo_core/substitution.h"

#include "tevo_core/substitution_detail.h"
#include "tevo_core/warn.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

// How the substitutions are done at once, and why the result equals doing them one by
// one.
//
// Every placeholder begins with "${" and ends with "}". The text is kept as a list of
// pieces, each a view into the body or into one value (never copied), and every "${" of
// the current text begins a piece of its own. One automaton of all the placeholders
// (Aho-Corasick: its state after a character is the longest end of the text read so
// far that begins some placeholder) runs over the pieces; at each "}" its state names
// every placeholder that ends there, and the position is filed under the first
// substitution still to come that replaces one of them. Substitution j then finds in
// its file exactly the occurrences of its placeholder in the text the earlier ones
// left, takes the leftmost non-overlapping ones as a left-to-right replacement does,
// and splices a view of its value over each. Every occurrence it does not take starts
// inside one it takes, so each file entry is used once.
//
// A splice changes the text in one place only, so only the pieces from there on can
// read differently: they are scanned again, with the state left by the piece before,
// until a piece is reached whose stored entry state is the new one, after which nothing
// differs. New pieces are cut where an inserted value meets its neighbours in a "${"
// (body "${a}{b}" with a = "$"), so placeholders that form at either edge are found.
// Entries filed before a rescan carry the piece's old version and are ignored; what a
// substitution inserts is filed for the later ones only.
//
// Scanning stops early inside a piece: no piece holds a "${" after its first
// character, so once the state has fallen back to at most "$" no placeholder can end
// further in the piece. Each scan thus reads only the part of a piece that could still
// become a placeholder, and a value inserted many times costs one view per copy.
//
// The work bound. The rescan budget keeps an ordinary render linear, but neither road
// is linear for every input: a chain of values that moves many placeholders splices
// each of them again at every step, and past the budget each substitution passes over
// the whole text. So every render counts its work as it goes (WorkMeter) and ends with
// an error once the count passes a fixed multiple of its input: the characters the
// automaton reads and the placeholders it looks up at a "}", the pieces spliced in, and
// one by one the "$" of the text at each pass, the bytes of placeholder compared at
// them, the occurrences replaced and the characters run over or copied (reading,
// comparing and copying in bulk cost about a sixty-fourth of an automaton step a
// character; the unit of a "$" pays for the first 64 bytes compared there).

namespace tevo_core {

namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

constexpr std::string_view kWorkLimitExceeded = "rendering exceeds its work limit";
constexpr std::size_t kPieceWork = 16;     // a piece spliced in, or an occurrence replaced one by one
constexpr std::size_t kBytesPerWork = 64;  // characters a one-by-one pass runs over, compares or copies, per unit

// The work of one render, counted as it goes, against its bound.
struct WorkMeter {
  std::size_t spent = 0;
  std::size_t limit = 0;
  bool over() const { return spent > limit; }
};

// What a render may spend: the bound's factor times its input, plus the floor; at most
// the largest count.
std::size_t work_limit(std::string_view text, std::span<const Substitution> subs,
                       const substitution_detail::WorkBound& bound) {
  std::size_t input = text.size();
  for (const Substitution& s : subs) input += s.name.size() + s.value.size();
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  if (bound.factor != 0 && input > (kMax - bound.floor) / bound.factor) return kMax;
  return bound.factor * input + bound.floor;
}

[[noreturn]] void defect(const char* what) {
  warn_line(std::string("substitution defect: ") + what);
  std::abort();
}

// The placeholder texts "${" name "}" of the names, by number, in one buffer.
class PlaceholderTexts {
 public:
  explicit PlaceholderTexts(const std::vector<std::string_view>& names) : at_(names.size() + 1, 0) {
    const std::size_t n = names.size();
    for (std::size_t k = 0; k < n; ++k) at_[k + 1] = at_[k] + names[k].size() + 3;
    all_.reserve(at_[n]);
    for (std::size_t k = 0; k < n; ++k) all_.append("${").append(names[k]).append("}");
  }

  std::size_t size() const { return at_.size() - 1; }
  std::string_view of(std::uint32_t id) const { return std::string_view(all_).substr(at_[id], at_[id + 1] - at_[id]); }

  // The numbers in the order of their texts.
  std::vector<std::uint32_t> sorted() const {
    std::vector<std::uint32_t> ids(size());
    for (std::size_t k = 0; k < ids.size(); ++k) ids[k] = static_cast<std::uint32_t>(k);
    std::sort(ids.begin(), ids.end(), [&](std::uint32_t a, std::uint32_t b) { return of(a) < of(b); });
    return ids;
  }

 private:
  std::string all_;
  std::vector<std::size_t> at_;
};

// The automaton of the placeholders: a trie in breadth-first order (children of a node
// stand together, sorted by byte), with suffix links and, per placeholder, the indices
// of the substitutions that replace it (one name may come more than once).
class Placeholders {
 public:
  explicit Placeholders(std::span<const Substitution> subs) {
    build_trie(PlaceholderTexts(group_passes(subs)));
    link_suffixes();
    dollar_ = child(0, '$');
    asked_now_.assign(depth_.size(), kNone);
    asked_best_.assign(depth_.size(), kNone);
    length_.resize(subs.size());
    for (std::size_t i = 0; i < subs.size(); ++i) length_[i] = subs[i].name.size() + 3;
  }

  // The state after `c` read in state `s`.
  std::uint32_t step(std::uint32_t s, unsigned char c) {
    const std::uint32_t from = s;
    for (int hops = 0;; ++hops) {
      if (std::uint32_t ch = child(s, c); ch != kNone) return remember(from, c, hops, ch);
      if (s == 0) return remember(from, c, hops, 0);
      if (hops == kMemoHops) {
        if (auto it = memo_.find(key(from, c)); it != memo_.end()) return it->second;
      }
      s = fail_[s];
    }
  }

  // How many characters the state stands for.
  std::uint32_t depth(std::uint32_t s) const { return depth_[s]; }
  // The state after a lone "$".
  std::uint32_t dollar() const { return dollar_; }
  // The length of substitution i's placeholder.
  std::size_t length(std::uint32_t i) const { return length_[i]; }
  // How many placeholders next_match has looked up so far.
  std::size_t looked_up() const { return looked_up_; }

  // The first substitution from `now` on whose placeholder ends where the state is `s`;
  // kNone when none does. The placeholders ending there are the chain of suffix links
  // from the nearest one; the answer is kept per chain for the `now` it was asked for.
  std::uint32_t next_match(std::uint32_t s, std::uint32_t now) {
    const std::uint32_t head = out_[s];
    if (head == kNone) return kNone;
    if (asked_now_[head] == now) return asked_best_[head];
    std::uint32_t best = kNone;
    for (std::uint32_t t = head; t != kNone; t = out_[fail_[t]]) {
      ++looked_up_;
      const std::uint32_t id = term_[t];
      auto first = passes_.begin() + pass_start_[id], last = passes_.begin() + pass_start_[id + 1];
      auto it = std::lower_bound(first, last, now);
      if (it != last) best = std::min(best, *it);
    }
    asked_now_[head] = now;
    asked_best_[head] = best;
    return best;
  }

 private:
  static constexpr int kMemoHops = 8;  // suffix walks longer than this are remembered

  static std::uint64_t key(std::uint32_t s, unsigned char c) { return (std::uint64_t{s} << 8) | c; }

  std::uint32_t remember(std::uint32_t from, unsigned char c, int hops, std::uint32_t to) {
    if (hops > kMemoHops) memo_.emplace(key(from, c), to);
    return to;
  }

  // Numbers the placeholders in the order the substitutions first name them and lists
  // the substitutions of each, in order (those of number k at passes_[pass_start_[k]]
  // on); the names, by number.
  std::vector<std::string_view> group_passes(std::span<const Substitution> subs) {
    std::unordered_map<std::string_view, std::uint32_t> ids;
    std::vector<std::uint32_t> id_of(subs.size());
    for (std::size_t i = 0; i < subs.size(); ++i) {
      auto [it, fresh] = ids.try_emplace(subs[i].name, static_cast<std::uint32_t>(ids.size()));
      id_of[i] = it->second;
    }
    const std::size_t n = ids.size();
    pass_start_.assign(n + 1, 0);
    for (std::uint32_t id : id_of) ++pass_start_[id + 1];
    for (std::size_t k = 0; k < n; ++k) pass_start_[k + 1] += pass_start_[k];
    passes_.resize(subs.size());
    std::vector<std::uint32_t> fill(pass_start_.begin(), pass_start_.end() - 1);
    for (std::size_t i = 0; i < subs.size(); ++i) passes_[fill[id_of[i]]++] = static_cast<std::uint32_t>(i);
    std::vector<std::string_view> names(n);
    for (const auto& [name, id] : ids) names[id] = name;
    return names;
  }

  // The trie, breadth first: a node stands for the range of sorted texts sharing its
  // prefix, and its children split that range by the next byte.
  void build_trie(const PlaceholderTexts& texts) {
    struct Range {
      std::uint32_t lo, hi;
    };
    const std::vector<std::uint32_t> sorted = texts.sorted();
    std::vector<Range> range{{0, static_cast<std::uint32_t>(sorted.size())}};
    add_node(0, 0);
    for (std::uint32_t u = 0; u < depth_.size(); ++u) {
      auto [lo, hi] = range[u];
      const std::uint32_t d = depth_[u];
      if (lo < hi && texts.of(sorted[lo]).size() == d) term_[u] = sorted[lo++];
      first_child_[u] = static_cast<std::uint32_t>(depth_.size());
      while (lo < hi) {
        const char c = texts.of(sorted[lo])[d];
        std::uint32_t b = lo;
        while (b < hi && texts.of(sorted[b])[d] == c) ++b;
        add_node(static_cast<unsigned char>(c), d + 1);
        range.push_back({lo, b});
        lo = b;
      }
      child_count_[u] = static_cast<std::uint32_t>(depth_.size()) - first_child_[u];
    }
  }

  // The suffix links, then the nearest placeholder along them.
  void link_suffixes() {
    fail_.assign(depth_.size(), 0);
    out_.assign(depth_.size(), kNone);
    for (std::uint32_t u = 0; u < depth_.size(); ++u) {
      for (std::uint32_t v = first_child_[u]; v < first_child_[u] + child_count_[u]; ++v) {
        if (u == 0) continue;
        std::uint32_t w = fail_[u];
        for (;;) {
          if (std::uint32_t ch = child(w, label_[v]); ch != kNone) {
            fail_[v] = ch;
            break;
          }
          if (w == 0) break;
          w = fail_[w];
        }
      }
      out_[u] = term_[u] != kNone ? u : (u == 0 ? kNone : out_[fail_[u]]);
    }
  }

  void add_node(unsigned char label, std::uint32_t depth) {
    label_.push_back(label);
    depth_.push_back(depth);
    first_child_.push_back(0);
    child_count_.push_back(0);
    term_.push_back(kNone);
  }

  std::uint32_t child(std::uint32_t u, unsigned char c) const {
    auto first = label_.begin() + first_child_[u], last = first + child_count_[u];
    auto it = std::lower_bound(first, last, c);
    return it != last && *it == c ? static_cast<std::uint32_t>(it - label_.begin()) : kNone;
  }

  std::vector<unsigned char> label_;  // the byte on the edge into the node
  std::vector<std::uint32_t> depth_, first_child_, child_count_, term_, fail_, out_;
  std::vector<std::uint32_t> pass_start_, passes_;
  std::vector<std::uint32_t> asked_now_, asked_best_;  // next_match's last answer per chain
  std::vector<std::size_t> length_;
  std::unordered_map<std::uint64_t, std::uint32_t> memo_;
  std::uint32_t dollar_ = kNone;
  std::size_t looked_up_ = 0;
};

// A view into the body or a value, in the current text's order.
struct Piece {
  const char* data = nullptr;
  std::uint32_t len = 0;
  std::uint32_t prev = kNone;
  std::uint32_t next = kNone;
  std::uint32_t entry = 0;  // the automaton's state before the piece
  std::uint32_t exit = 0;   // and after it
  std::uint32_t version = 0;
  std::uint64_t label = 0;  // increases along the text
  bool alive = false;
  bool dirty = false;  // entry, exit and file entries not yet computed
};

// A "}" filed for a substitution: where it was, and the piece's version then.
struct Filed {
  std::uint32_t piece;
  std::uint32_t offset;
  std::uint32_t version;
};

constexpr std::uint32_t kMaxPiece = 1u << 30;
constexpr std::uint64_t kMaxLabel = std::uint64_t{1} << 62;
constexpr std::uint64_t kLabelStep = std::uint64_t{1} << 32;

// Offsets after the first at which a "${" begins in `s`.
std::vector<std::uint32_t> candidate_cuts(std::string_view s) {
  std::vector<std::uint32_t> cuts;
  for (std::size_t i = 1; i + 1 < s.size(); ++i) {
    const void* hit = std::memchr(s.data() + i, '$', s.size() - 1 - i);
    if (!hit) break;
    i = static_cast<const char*>(hit) - s.data();
    if (s[i + 1] == '{') cuts.push_back(static_cast<std::uint32_t>(i));
  }
  return cuts;
}

bool has_candidate(std::string_view s) {
  for (std::size_t i = 0; i + 1 < s.size(); ++i) {
    const void* hit = std::memchr(s.data() + i, '$', s.size() - 1 - i);
    if (!hit) return false;
    i = static_cast<const char*>(hit) - s.data();
    if (s[i + 1] == '{') return true;
  }
  return false;
}

// Whether the placeholder `needle` stands at `p`, where the text holds at least its
// length: compared kBytesPerWork bytes at a time, every block after the first a unit of
// work (the unit of its "$" pays for the first), the bound looked at before each. Once
// the work passes the bound the answer is no; the caller sees the meter over.
bool placeholder_at(const char* p, std::string_view needle, WorkMeter& work) {
  const std::size_t whole = needle.size() / kBytesPerWork * kBytesPerWork;
  std::size_t at = 0;
  for (; at < whole; at += kBytesPerWork) {
    if (at > 0 && ++work.spent > work.limit) return false;
    if (std::memcmp(p + at, needle.data() + at, kBytesPerWork) != 0) return false;
  }
  if (at == needle.size()) return true;
  if (at > 0 && ++work.spent > work.limit) return false;
  return std::memcmp(p + at, needle.data() + at, needle.size() - at) == 0;
}

// The first occurrence of the placeholder `needle` in `text` from `from` on, or none:
// each "$" looked up (memchr runs over the stretches between them) and the placeholder
// compared there at the work placeholder_at counts, unless the character after the "$"
// or the one where the placeholder would end already differs. None also once the work
// passes its bound.
const char* find_from(const std::string& text, std::size_t from, std::string_view needle, WorkMeter& work) {
  const std::size_t m = needle.size();  // at least "${}"
  if (text.size() < m || from > text.size() - m) return nullptr;
  const char* const last = text.data() + (text.size() - m);  // the last place it may begin
  for (const char* p = text.data() + from; p <= last; ++p) {
    if (*p != '$') {
      p = static_cast<const char*>(std::memchr(p, '$', static_cast<std::size_t>(last - p) + 1));
      if (!p) return nullptr;
    }
    if (p[1] != '{' || p[m - 1] != '}') continue;
    if (placeholder_at(p, needle, work)) return p;
    if (work.over()) return nullptr;
  }
  return nullptr;
}

// Each substitution in turn, one left-to-right pass over the whole text; none once the
// work passes its bound. A pass costs a unit for each "$" of the text (each place the
// placeholder could begin) and for every kBytesPerWork characters it runs over, and a
// unit for every further kBytesPerWork bytes of placeholder it compares at a "$"
// (placeholder_at); one that replaces costs kPieceWork for each occurrence and a unit
// for every kBytesPerWork characters it copies. The "$" are counted once per text. The
// bound is looked at as each of these is counted, so a pass ends where the work passes
// it, whether it finds its placeholder or not.
std::optional<std::string> replace_one_by_one(std::string text, std::span<const Substitution> subs, WorkMeter& work) {
  auto dollars_in = [](std::string_view s) { return static_cast<std::size_t>(std::count(s.begin(), s.end(), '$')); };
  std::string placeholder, out;
  std::size_t dollars = dollars_in(text);
  for (const Substitution& s : subs) {
    placeholder.assign("${").append(s.name).append("}");
    work.spent += dollars + text.size() / kBytesPerWork;
    if (work.over()) return std::nullopt;
    const char* hit = find_from(text, 0, placeholder, work);
    if (work.over()) return std::nullopt;
    if (!hit) continue;
    out.clear();
    std::size_t from = 0;     // the first character not yet copied
    std::size_t copied = 0;   // characters copied so far in this pass
    std::size_t charged = 0;  // of their units, those counted
    auto charge_copies = [&] {
      work.spent += copied / kBytesPerWork - charged;
      charged = copied / kBytesPerWork;
    };
    std::size_t replaced = 0;
    for (; hit; hit = find_from(text, from, placeholder, work), ++replaced) {
      const std::size_t at = static_cast<std::size_t>(hit - text.data());
      out.append(text, from, at - from).append(s.value);
      copied += at - from + s.value.size();
      from = at + placeholder.size();
      work.spent += kPieceWork;
      charge_copies();
      if (work.over()) return std::nullopt;
    }
    if (work.over()) return std::nullopt;
    out.append(text, from, std::string::npos);
    copied += text.size() - from;
    text.swap(out);
    dollars = dollars - replaced * dollars_in(placeholder) + replaced * dollars_in(s.value);
    charge_copies();
    if (work.over()) return std::nullopt;
  }
  return text;
}

class Renderer {
 public:
  Renderer(std::string_view body, std::span<const Substitution> subs, substitution_detail::Budget budget,
           WorkMeter& work)
      : subs_(subs),
        automaton_(subs),
        files_(subs.size()),
        value_cuts_(subs.size()),
        cuts_known_(subs.size()),
        factor_(budget.factor),
        allowance_(budget.floor),
        work_(work) {
    allowance_ += factor_ * body.size();
    for (const Substitution& sub : subs) allowance_ += factor_ * sub.name.size();
    head_ = make(nullptr, 0);
    pieces_[head_].dirty = false;
    append_range(head_, body, candidate_cuts(body));
    std::uint32_t state = 0;
    for (std::uint32_t p = pieces_[head_].next; p != kNone && !work_.over(); p = pieces_[p].next) {
      pieces_[p].entry = state;
      state = pieces_[p].exit = scan(p, state);
      pieces_[p].dirty = false;
    }
  }

  // The text after every substitution; none once the work passes its bound.
  std::optional<std::string> run() {
    for (std::uint32_t j = 0; j < subs_.size(); ++j) {
      if (over()) return std::nullopt;
      if (files_[j].empty()) continue;
      now_ = j + 1;
      substitute(j);
      if (over()) return std::nullopt;
      // characters read beyond the budget (by default 8 times the text, the names and
      // what was inserted, plus 1 MiB): the rest one by one, which costs no more than
      // the substitutions times the text
      if (scanned_ > allowance_) return replace_one_by_one(text(), subs_.subspan(j + 1), settled());
    }
    if (over()) return std::nullopt;
    return text();
  }

 private:
  // The work meter brought up to date with the placeholders looked up.
  WorkMeter& settled() {
    work_.spent += automaton_.looked_up() - looked_up_counted_;
    looked_up_counted_ = automaton_.looked_up();
    return work_;
  }
  bool over() { return settled().over(); }

  // The current text.
  std::string text() const {
    std::size_t total = 0;
    for (std::uint32_t p = pieces_[head_].next; p != kNone; p = pieces_[p].next) total += pieces_[p].len;
    std::string out;
    out.reserve(total);
    for (std::uint32_t p = pieces_[head_].next; p != kNone; p = pieces_[p].next)
      out.append(pieces_[p].data, pieces_[p].len);
    return out;
  }

  // One occurrence of the current placeholder: its first and last piece, the offset of
  // its "}" in the last, and the last piece's version when it was filed.
  struct Occurrence {
    std::uint32_t first, last, end, version;
  };

  // Substitution j over every occurrence of its placeholder, as a left-to-right
  // replacement would, then the rescan of what changed.
  void substitute(std::uint32_t j) {
    std::vector<Filed> filed = std::move(files_[j]);
    files_[j] = {};
    std::vector<Occurrence> found;
    for (const Filed& f : filed) {
      const Piece& p = pieces_[f.piece];
      if (!p.alive || p.version != f.version) continue;
      found.push_back({first_piece_of(f, automaton_.length(j)), f.piece, f.offset, f.version});
    }
    if (found.empty()) return;
    std::sort(found.begin(), found.end(), [&](const Occurrence& a, const Occurrence& b) {
      return pieces_[a.first].label < pieces_[b.first].label;
    });
    std::vector<Occurrence> taken, passed;
    for (const Occurrence& o : found) {
      // an occurrence begins a piece, so it overlaps the last one taken unless it
      // begins in a later piece than that one's "}"
      if (taken.empty() || pieces_[o.first].label > pieces_[taken.back().last].label)
        taken.push_back(o);
      else
        passed.push_back(o);
    }
    std::vector<std::uint32_t> seeds;
    for (const Occurrence& o : taken) {
      seeds.push_back(splice(o, j));
      if (work_.over()) return;
    }
    // a "}" passed over now ends the placeholder of a later substitution, or none
    for (const Occurrence& o : passed) {
      Piece& p = pieces_[o.last];
      if (p.alive && p.version == o.version) {
        p.dirty = true;
        seeds.push_back(o.last);
      }
    }
    rescan(seeds);
  }

  // The piece where the placeholder ending at `f` begins.
  std::uint32_t first_piece_of(const Filed& f, std::size_t length) const {
    if (length < std::size_t{f.offset} + 1) defect("placeholder begins inside a piece");
    std::size_t need = length - (f.offset + 1);
    std::uint32_t q = f.piece;
    while (need > 0) {
      q = pieces_[q].prev;
      if (q == head_ || pieces_[q].len > need) defect("placeholder begins inside a piece");
      need -= pieces_[q].len;
    }
    return q;
  }

  // Puts a view of substitution j's value in the place of `o`; returns the piece from
  // which the text must be read again. Each piece it makes is work.
  std::uint32_t splice(const Occurrence& o, std::uint32_t j) {
    const std::size_t made_before = made_;
    const std::uint32_t left = pieces_[o.first].prev;
    const Piece& last = pieces_[o.last];
    const char* rest = last.data + o.end + 1;
    const std::uint32_t rest_len = last.len - o.end - 1;
    const std::uint32_t after = last.next;
    for (std::uint32_t x = o.first;;) {
      const std::uint32_t next = pieces_[x].next;
      const bool done = x == o.last;
      remove(x);
      if (done) break;
      x = next;
    }
    // the character that will follow the value, if any
    int following = -1;
    if (rest_len > 0)
      following = static_cast<unsigned char>(rest[0]);
    else if (after != kNone)
      following = static_cast<unsigned char>(pieces_[after].data[0]);

    std::uint32_t tail = left;
    const std::string_view value = subs_[j].value;
    allowance_ += factor_ * value.size();
    if (!value.empty()) {
      // a value ending in "$" before a "{" begins a placeholder with its last character
      const bool cut_last = value.size() > 1 && value.back() == '$' && following == '{';
      tail = append_range(left, value, value_cuts(j), cut_last ? value.size() - 1 : value.size());
    }
    if (rest_len > 0) {
      const std::uint32_t r = make(rest, rest_len);
      insert_after(tail, r);
      tail = r;
    }
    // a "$" ending the text before the value, before a "{", begins a placeholder
    const std::uint32_t first_new = pieces_[left].next;
    Piece& l = pieces_[left];
    if (left != head_ && l.len > 1 && l.data[l.len - 1] == '$' && first_new != kNone &&
        pieces_[first_new].data[0] == '{') {
      const std::uint32_t d = make(l.data + l.len - 1, 1);
      pieces_[left].len -= 1;
      insert_after(left, d);
      pieces_[left].dirty = true;
      work_.spent += kPieceWork * (made_ - made_before);
      return left;
    }
    work_.spent += kPieceWork * (made_ - made_before);
    return first_new != kNone ? first_new : left;
  }

  // Reads again, from each seed on, every piece that changed or whose entry state
  // differs, until the text reads as it did before.
  void rescan(std::vector<std::uint32_t>& seeds) {
    std::sort(seeds.begin(), seeds.end(),
              [&](std::uint32_t a, std::uint32_t b) { return pieces_[a].label < pieces_[b].label; });
    for (std::uint32_t x : seeds) {
      if (!pieces_[x].alive || x == head_) continue;
      while (pieces_[pieces_[x].prev].dirty) x = pieces_[x].prev;
      std::uint32_t state = pieces_[pieces_[x].prev].exit;
      while (x != kNone && (pieces_[x].dirty || pieces_[x].entry != state)) {
        Piece& p = pieces_[x];
        p.entry = state;
        ++p.version;
        p.dirty = false;
        state = p.exit = scan(x, state);
        if (over()) return;
        x = p.next;
      }
    }
  }

  // Runs the automaton over piece p from `state`, files every "}" that ends a
  // placeholder still to come, and returns the state after the piece.
  std::uint32_t scan(std::uint32_t p, std::uint32_t state) {
    const Piece& piece = pieces_[p];
    const char* d = piece.data;
    for (std::uint32_t i = 0; i < piece.len; ++i) {
      ++scanned_;
      if (++work_.spent > work_.limit) return state;  // the render ends; the state no longer matters
      const auto c = static_cast<unsigned char>(d[i]);
      state = automaton_.step(state, c);
      if (c == '}') {
        if (std::uint32_t j = automaton_.next_match(state, now_); j != kNone)
          files_[j].push_back({p, i, piece.version});
      }
      // fallen back to at most "$": with no "${" later in the piece, nothing more can
      // end here, and the piece ends in "$" exactly when its last character is one
      const std::uint32_t depth = automaton_.depth(state);
      if (depth == 0 || (depth == 1 && i > 0)) return d[piece.len - 1] == '$' ? automaton_.dollar() : 0;
    }
    return state;
  }

  // The pieces of `s` after `after`, cut at `cuts`, at `last_cut` (beyond them) and to
  // at most kMaxPiece bytes; returns the last one.
  std::uint32_t append_range(std::uint32_t after, std::string_view s, const std::vector<std::uint32_t>& cuts,
                             std::size_t last_cut = 0) {
    std::size_t begin = 0;
    auto add_upto = [&](std::size_t end) {
      while (begin < end) {
        const std::size_t len = std::min<std::size_t>(end - begin, kMaxPiece);
        const std::uint32_t p = make(s.data() + begin, static_cast<std::uint32_t>(len));
        insert_after(after, p);
        after = p;
        begin += len;
      }
    };
    for (std::uint32_t c : cuts) add_upto(c);
    add_upto(last_cut);
    add_upto(s.size());
    return after;
  }

  const std::vector<std::uint32_t>& value_cuts(std::uint32_t j) {
    if (!cuts_known_[j]) {
      value_cuts_[j] = candidate_cuts(subs_[j].value);
      cuts_known_[j] = true;
    }
    return value_cuts_[j];
  }

  std::uint32_t make(const char* data, std::uint32_t len) {
    std::uint32_t id;
    if (!free_.empty()) {
      id = free_.back();
      free_.pop_back();
    } else {
      id = static_cast<std::uint32_t>(pieces_.size());
      pieces_.emplace_back();
    }
    ++made_;
    Piece& p = pieces_[id];
    p.data = data;
    p.len = len;
    p.prev = p.next = kNone;
    p.alive = true;
    p.dirty = true;
    ++p.version;
    return id;
  }

  void remove(std::uint32_t x) {
    Piece& p = pieces_[x];
    pieces_[p.prev].next = p.next;
    if (p.next != kNone) pieces_[p.next].prev = p.prev;
    p.alive = false;
    p.dirty = false;
    ++p.version;
    free_.push_back(x);
  }

  // Links y after x, with a label between theirs.
  void insert_after(std::uint32_t x, std::uint32_t y) {
    if (gap_after(x) < 2) relabel_after(x);
    const std::uint64_t lo = pieces_[x].label;
    const std::uint64_t gap = gap_after(x);
    pieces_[y].label = lo + (pieces_[x].next == kNone ? std::min(gap / 2, kLabelStep) : gap / 2);
    pieces_[y].prev = x;
    pieces_[y].next = pieces_[x].next;
    if (pieces_[x].next != kNone) pieces_[pieces_[x].next].prev = y;
    pieces_[x].next = y;
  }

  std::uint64_t gap_after(std::uint32_t x) const {
    const std::uint32_t n = pieces_[x].next;
    return (n == kNone ? kMaxLabel : pieces_[n].label) - pieces_[x].label;
  }

  // Spreads the labels after x over a stretch with room to spare: the shortest run of
  // m pieces after x whose labels span more than 4 (m + 1)^2 (or, failing that, the
  // whole list).
  void relabel_after(std::uint32_t x) {
    std::uint64_t m = 0;
    std::uint32_t z = pieces_[x].next;
    while (z != kNone && m < (1u << 28) && pieces_[z].label - pieces_[x].label <= 4 * (m + 1) * (m + 1)) {
      ++m;
      z = pieces_[z].next;
    }
    const std::uint64_t hi = z == kNone ? kMaxLabel : pieces_[z].label;
    const std::uint64_t step = (hi - pieces_[x].label) / (m + 1);
    if (m >= (1u << 28) || step < 4) {
      relabel_all();
      return;
    }
    std::uint32_t w = pieces_[x].next;
    for (std::uint64_t k = 1; k <= m; ++k, w = pieces_[w].next) pieces_[w].label = pieces_[x].label + k * step;
  }

  void relabel_all() {
    std::uint64_t count = 0;
    for (std::uint32_t p = head_; p != kNone; p = pieces_[p].next) ++count;
    const std::uint64_t step = kMaxLabel / (count + 1);
    std::uint64_t k = 0;
    for (std::uint32_t p = head_; p != kNone; p = pieces_[p].next) pieces_[p].label = k++ * step;
  }

  std::span<const Substitution> subs_;
  Placeholders automaton_;
  std::vector<Piece> pieces_;
  std::vector<std::uint32_t> free_;
  std::vector<std::vector<Filed>> files_;  // per substitution, the "}" that may end its placeholder
  std::vector<std::vector<std::uint32_t>> value_cuts_;
  std::vector<bool> cuts_known_;
  std::uint32_t head_ = kNone;  // an empty piece before the text
  std::uint32_t now_ = 0;       // the first substitution not yet done
  std::size_t scanned_ = 0;     // characters read by the automaton so far
  std::size_t factor_;          // substitution_detail::Budget
  std::size_t allowance_;       // how many it may read before the rest goes one by one
  WorkMeter& work_;
  std::size_t made_ = 0;               // pieces made so far
  std::size_t looked_up_counted_ = 0;  // of the automaton's lookups, those in work_
};

}  // namespace

Result<std::string> substitute_in_order(std::string_view text, std::span<const Substitution> substitutions) {
  return substitution_detail::substitute_in_order(text, substitutions, substitution_detail::Budget{},
                                                  substitution_detail::WorkBound{});
}

namespace substitution_detail {

Result<std::string> substitute_in_order(std::string_view text, std::span<const Substitution> substitutions,
                                        Budget budget, WorkBound bound, std::size_t* spent) {
  WorkMeter work{0, work_limit(text, substitutions, bound)};
  std::optional<std::string> out;
  // no "${" anywhere: no placeholder can ever form, so no value is ever inserted
  if (substitutions.empty() || !has_candidate(text)) {
    out.emplace(text);
  } else {
    if (substitutions.size() >= kNone) defect("too many substitutions");
    out = Renderer(text, substitutions, budget, work).run();
  }
  if (spent) *spent = work.spent;
  if (!out) return fail(std::string(kWorkLimitExceeded), Cause::WorkLimit);
  return std::move(*out);
}

}  // namespace substitution_detail

}  // namespace tevo_core

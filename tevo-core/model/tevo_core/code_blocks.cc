#include "tevo_core/code_blocks.h"

#include <cmark.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace tevo_core {

namespace {

// The parser's lines end at LF, CR and CRLF; ours only at LF. For each of the
// parser's lines (1-based) this keeps its first byte and the number of our line
// that holds it.
struct LineMap {
  std::vector<std::size_t> start;  // start[k]: offset of the parser's line k
  std::vector<std::size_t> ours;   // ours[k]: our line number holding it
  std::size_t bom = 0;             // bytes of a leading byte order mark

  explicit LineMap(std::string_view text) {
    start.push_back(0);  // index 0 unused
    ours.push_back(0);
    if (text.substr(0, 3) == "\xEF\xBB\xBF") bom = 3;
    std::size_t lf = 0;
    start.push_back(0);
    ours.push_back(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
      char c = text[i];
      if (c == '\n') {
        ++lf;
      } else if (c == '\r') {
        if (i + 1 < text.size() && text[i + 1] == '\n') continue;  // CRLF: the LF ends it
      } else {
        continue;
      }
      if (i + 1 < text.size()) {
        start.push_back(i + 1);
        ours.push_back(lf + 1);
      }
    }
  }

  std::size_t lines() const { return start.size() - 1; }

  // Our line number for the parser's line k (clamped into range).
  std::size_t our_line(long k) const {
    if (k < 1) k = 1;
    std::size_t idx = std::min<std::size_t>(static_cast<std::size_t>(k), lines());
    return ours[idx];
  }

  // The parser's line k from its 1-based column `col` to the line's end.
  std::string_view rest_of_line(std::string_view text, long k, long col) const {
    if (k < 1 || static_cast<std::size_t>(k) > lines() || col < 1) return {};
    std::size_t pos = start[k];
    if (k == 1) pos += bom;
    // The parser counts a NUL byte as the three bytes of U+FFFD.
    long column = 1;
    while (column < col && pos < text.size() && text[pos] != '\n' && text[pos] != '\r') {
      column += text[pos] == '\0' ? 3 : 1;
      ++pos;
    }
    std::size_t end = pos;
    while (end < text.size() && text[end] != '\n' && text[end] != '\r') ++end;
    return text.substr(pos, end - pos);
  }
};

// The parser's line count of a literal (it writes every line end as LF).
long literal_lines(const char* lit) {
  long n = 0;
  for (const char* p = lit; *p; ++p)
    if (*p == '\n') ++n;
  return n;
}

std::string_view literal_first_line(const char* lit) {
  std::string_view s(lit ? lit : "");
  return s.substr(0, s.find('\n'));
}

// True when the parser, reading the source bytes, would hold `parsed`: it reads
// every NUL byte as U+FFFD and keeps all other bytes as they are.
bool reads_as(std::string_view source, std::string_view parsed) {
  constexpr std::string_view replacement = "\xEF\xBF\xBD";
  std::size_t j = 0;
  for (char c : source) {
    if (c == '\0') {
      if (parsed.substr(j, replacement.size()) != replacement) return false;
      j += replacement.size();
    } else {
      if (j >= parsed.size() || parsed[j] != c) return false;
      ++j;
    }
  }
  return j == parsed.size();
}

bool starts_fence(std::string_view s) { return s.starts_with("```") || s.starts_with("~~~"); }

// The parser ends the process when an allocation fails. Its allocations go through
// this arena instead: a failure jumps back to the parse, which frees everything the
// parser allocated and throws std::bad_alloc. One arena per parse, on one thread.
class CmarkArena {
 public:
  CmarkArena() : outer_(current_) { current_ = this; }
  ~CmarkArena() {
    current_ = outer_;
    for (Header* h = head_.next; h != &head_;) {
      Header* next = h->next;
      std::free(h);
      h = next;
    }
  }
  CmarkArena(const CmarkArena&) = delete;
  CmarkArena& operator=(const CmarkArena&) = delete;

  cmark_mem* mem() { return &mem_; }
  std::jmp_buf& on_failure() { return env_; }

 private:
  struct alignas(alignof(std::max_align_t)) Header {
    Header* prev;
    Header* next;
  };

  void link(Header* h) {
    h->prev = &head_;
    h->next = head_.next;
    head_.next->prev = h;
    head_.next = h;
  }
  static void unlink(Header* h) {
    h->prev->next = h->next;
    h->next->prev = h->prev;
  }
  [[noreturn]] void out_of_memory() { std::longjmp(env_, 1); }

  static void* calloc_fn(std::size_t n, std::size_t size) {
    CmarkArena* a = current_;
    if (size != 0 && n > (SIZE_MAX - sizeof(Header)) / size) a->out_of_memory();
    auto* h = static_cast<Header*>(std::calloc(1, sizeof(Header) + n * size));
    if (!h) a->out_of_memory();
    a->link(h);
    return h + 1;
  }
  static void* realloc_fn(void* p, std::size_t size) {
    CmarkArena* a = current_;
    if (size > SIZE_MAX - sizeof(Header)) a->out_of_memory();
    if (!p) {
      auto* h = static_cast<Header*>(std::malloc(sizeof(Header) + size));
      if (!h) a->out_of_memory();
      a->link(h);
      return h + 1;
    }
    Header* old = static_cast<Header*>(p) - 1;
    unlink(old);
    auto* h = static_cast<Header*>(std::realloc(old, sizeof(Header) + size));
    if (!h) {
      a->link(old);  // still owned, freed with the arena
      a->out_of_memory();
    }
    a->link(h);
    return h + 1;
  }
  static void free_fn(void* p) {
    if (!p) return;
    Header* h = static_cast<Header*>(p) - 1;
    unlink(h);
    std::free(h);
  }

  static thread_local CmarkArena* current_;
  CmarkArena* outer_;
  Header head_{&head_, &head_};
  cmark_mem mem_{calloc_fn, realloc_fn, free_fn};
  std::jmp_buf env_;
};

thread_local CmarkArena* CmarkArena::current_ = nullptr;

// Ranges [first, last] (ours, 1-based) of the code blocks of one piece.
using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;

// What one parse of a piece found; `first_line` is the number of its first line.
struct PieceResult {
  Ranges code;
  std::vector<std::size_t> top_level_starts;
  bool open_at_end = false;  // its last top-level block may run on past its end
};

// True when an HTML block with literal `lit` that reaches the last line of `piece`
// is a comment ("<!--") whose last line holds "-->": the parser ended it there, as it
// would in any longer text.
bool closed_comment(const char* lit, std::string_view piece, const LineMap& map) {
  std::string_view s(lit ? lit : "");
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  if (!s.starts_with("<!--")) return false;
  return map.rest_of_line(piece, static_cast<long>(map.lines()), 1).find("-->") != std::string_view::npos;
}

// Collects the code blocks of a parsed piece. The parser's getters may allocate
// from the arena, so this frame holds nothing that a jump out of it would skip
// destroying: the work list and the results belong to the caller.
void collect_blocks(cmark_node* doc, std::string_view piece, const LineMap& map, std::size_t first_line,
                    std::vector<cmark_node*>& todo, PieceResult& out) {
  if (cmark_node* last = cmark_node_last_child(doc)) {
    const auto type = cmark_node_get_type(last);
    if ((type == CMARK_NODE_CODE_BLOCK || type == CMARK_NODE_HTML_BLOCK) &&
        static_cast<std::size_t>(cmark_node_get_end_line(last)) >= map.lines() &&
        !(type == CMARK_NODE_HTML_BLOCK && closed_comment(cmark_node_get_literal(last), piece, map)))
      out.open_at_end = true;  // an indented block here is harmless but costs only a longer piece
  }
  for (cmark_node* node = cmark_node_first_child(doc); node; node = cmark_node_next(node))
    out.top_level_starts.push_back(first_line + map.our_line(cmark_node_get_start_line(node)) - 1);
  // Only block quotes, lists and list items hold further blocks.
  todo.push_back(doc);
  while (!todo.empty()) {
    cmark_node* container = todo.back();
    todo.pop_back();
    for (cmark_node* node = cmark_node_first_child(container); node; node = cmark_node_next(node)) {
      const auto type = cmark_node_get_type(node);
      if (type == CMARK_NODE_BLOCK_QUOTE || type == CMARK_NODE_LIST || type == CMARK_NODE_ITEM) {
        todo.push_back(node);
        continue;
      }
      if (type != CMARK_NODE_CODE_BLOCK) continue;
      long first = cmark_node_get_start_line(node);
      long last = cmark_node_get_end_line(node);
      const char* lit = cmark_node_get_literal(node);
      const char* info = cmark_node_get_fence_info(node);
      bool fenced = info && *info;
      if (!fenced) {
        // An indented block whose text starts like a fence holds that text as its
        // literal's first line; a fence does not hold its opening line.
        std::string_view rest = map.rest_of_line(piece, first, cmark_node_get_start_column(node));
        fenced = starts_fence(rest) && !reads_as(rest, literal_first_line(lit));
      }
      if (fenced) {
        // A fence left open is closed by the line that ends its container; the
        // parser counts that line in, though it belongs to no block of the container.
        if (container != doc) last = std::min<long>(last, cmark_node_get_end_line(container));
      } else {
        // An indented block ends at its last non-blank line, not at the blank lines after it.
        last = first + std::max<long>(literal_lines(lit), 1) - 1;
      }
      out.code.emplace_back(first_line + map.our_line(first) - 1, first_line + map.our_line(std::max(first, last)) - 1);
    }
  }
}

// Parses one piece whose first byte starts our line `first_line`.
PieceResult parse_piece(std::string_view piece, std::size_t first_line) {
  PieceResult out;
  const LineMap map(piece);
  std::vector<cmark_node*> todo;
  CmarkArena arena;
  if (setjmp(arena.on_failure()) != 0) throw std::bad_alloc();  // the arena frees what the parser held
  cmark_parser* parser = cmark_parser_new_with_mem(CMARK_OPT_DEFAULT, arena.mem());
  cmark_parser_feed(parser, piece.data(), piece.size());
  cmark_node* doc = cmark_parser_finish(parser);
  collect_blocks(doc, piece, map, first_line, todo, out);
  return out;  // the arena frees the parser and the tree
}

bool space_or_tab(char c) { return c == ' ' || c == '\t'; }

// True when the line text[begin, end) (without its LF, and the CR of a CRLF) is a
// comment on one line at the line's start, "<!--" through "-->", with no other CR.
bool one_line_comment(std::string_view text, std::size_t begin, std::size_t end) {
  std::string_view line = text.substr(begin, end - begin);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line.starts_with("<!--") && line.find("-->") != std::string_view::npos &&
         line.find('\r') == std::string_view::npos;
}

// The next place at or after `from` where the text may be cut into independent
// pieces:
// - the start of a line whose first byte is a visible ASCII character and that
//   follows a blank line (spaces and tabs only). After a blank line no paragraph
//   continues, and such a line closes every block quote, list item and indented
//   block;
// - the start of a line that follows a one-line comment (one_line_comment, as the
//   slot envelopes' lines are). Such a line begins an HTML block, which ends any
//   paragraph and closes every block quote and list item (it has no marker and no
//   indentation), and the block ends on that line; nothing is left open after it.
// Either way only a fence or an HTML block opened at the top level could still run
// on (the comment line then being inside it), which parse_piece reports. Returns
// npos when there is none.
std::size_t next_cut(std::string_view text, std::size_t from) {
  std::size_t pos = from;
  while ((pos = text.find('\n', pos)) != std::string_view::npos) {
    std::size_t cut = pos + 1;
    const std::size_t line_end = pos;
    pos = cut;
    if (cut >= text.size()) return std::string_view::npos;
    const std::size_t previous_lf = line_end == 0 ? std::string_view::npos : text.rfind('\n', line_end - 1);
    const std::size_t line_begin = previous_lf == std::string_view::npos ? 0 : previous_lf + 1;
    if (one_line_comment(text, line_begin, line_end)) return cut;
    unsigned char c = static_cast<unsigned char>(text[cut]);
    if (c < 0x21 || c > 0x7E) continue;
    // The line ended by this LF must be blank and must itself follow a line break.
    std::size_t i = cut - 1;  // the LF
    if (i > 0 && text[i - 1] == '\r') --i;
    while (i > 0 && space_or_tab(text[i - 1])) --i;
    if (i == 0 || (text[i - 1] != '\n' && text[i - 1] != '\r')) continue;
    return cut;
  }
  return std::string_view::npos;
}

std::size_t count_lf(std::string_view s) { return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n')); }

// Sorts and merges ranges; blocks come container by container, and blocks that
// share a line (after a lone CR) merge.
CodeLineRanges merged(Ranges all) {
  std::sort(all.begin(), all.end());
  CodeLineRanges out;
  for (auto r : all) {
    if (!out.empty() && r.first <= out.back().second + 1)
      out.back().second = std::max(out.back().second, r.second);
    else
      out.push_back(r);
  }
  return out;
}

}  // namespace

void for_each_piece(std::string_view text, std::size_t piece_bytes, const std::function<void(TextPiece&&)>& each) {
  std::size_t start = 0;
  std::size_t line = 1;
  while (start < text.size()) {
    // Parse a piece of about piece_bytes; a piece whose end may fall inside an
    // open top-level block is parsed again with twice the length.
    std::size_t want = std::max<std::size_t>(piece_bytes, 1);
    std::size_t end;
    PieceResult r;
    for (;;) {
      end = start + want < text.size() ? next_cut(text, start + want) : std::string_view::npos;
      if (end == std::string_view::npos) end = text.size();
      r = parse_piece(text.substr(start, end - start), line);
      if (!r.open_at_end || end == text.size()) break;
      want = want > text.size() ? text.size() : want * 2;
    }
    TextPiece piece;
    piece.begin = start;
    piece.end = end;
    piece.first_line = line;
    piece.code = merged(std::move(r.code));
    piece.top_level_starts = std::move(r.top_level_starts);
    piece.open_at_end = r.open_at_end;
    line += count_lf(text.substr(start, end - start));
    start = end;
    each(std::move(piece));
  }
}

AloneParse parse_alone(std::string_view text) {
  // in pieces, as the whole text parses: only the last can be open at its end
  AloneParse out;
  for_each_piece(text, kCodeBlockPieceBytes, [&](TextPiece&& p) {
    for (auto r : p.code) {
      if (!out.code.empty() && r.first <= out.code.back().second + 1)
        out.code.back().second = std::max(out.code.back().second, r.second);
      else
        out.code.push_back(r);
    }
    out.open_at_end = p.open_at_end;
  });
  return out;
}

CodeLines code_block_lines(std::string_view text) {
  CodeLines out;
  for (auto [a, b] : code_block_ranges(text, kCodeBlockPieceBytes))
    for (std::size_t n = a; n <= b; ++n) out.insert(n);
  return out;
}

CodeLineRanges code_block_ranges(std::string_view text, std::size_t piece_bytes) {
  CodeLineRanges out;
  for_each_piece(text, piece_bytes, [&](TextPiece&& p) {
    // Pieces come in order and never share a line; a block that ends a piece and one
    // that begins the next merge, as in a parse of the whole text.
    for (auto r : p.code) {
      if (!out.empty() && r.first <= out.back().second + 1)
        out.back().second = std::max(out.back().second, r.second);
      else
        out.push_back(r);
    }
  });
  return out;
}

bool in_ranges(const CodeLineRanges& ranges, std::size_t line) {
  auto it =
      std::upper_bound(ranges.begin(), ranges.end(), line, [](std::size_t l, const auto& r) { return l < r.first; });
  return it != ranges.begin() && line <= std::prev(it)->second;
}

}  // namespace tevo_core

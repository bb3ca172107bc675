#include "tevo_core/code_blocks.h"

#include <cmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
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

bool starts_fence(std::string_view s) { return s.starts_with("```") || s.starts_with("~~~"); }

struct NodeFree {
  void operator()(cmark_node* n) const { cmark_node_free(n); }
};

// Line ranges [first, last] (ours, 1-based) of the code blocks of one piece.
using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;

// The code blocks of one parsed piece whose first byte starts our line
// `first_line`; returns false when the piece's last top-level block may still be
// open at its end (a fence or an HTML block that runs to its last line).
bool add_piece(std::string_view piece, std::size_t first_line, Ranges& out) {
  std::unique_ptr<cmark_node, NodeFree> doc(cmark_parse_document(piece.data(), piece.size(), CMARK_OPT_DEFAULT));
  if (!doc) return true;
  LineMap map(piece);
  bool open_at_end = false;
  if (cmark_node* last = cmark_node_last_child(doc.get())) {
    const auto type = cmark_node_get_type(last);
    if ((type == CMARK_NODE_CODE_BLOCK || type == CMARK_NODE_HTML_BLOCK) &&
        static_cast<std::size_t>(cmark_node_get_end_line(last)) >= map.lines())
      open_at_end = true;  // an indented block here is harmless but costs only a longer piece
  }
  // Only block quotes, lists and list items hold further blocks.
  std::vector<cmark_node*> todo{doc.get()};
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
        std::string_view rest = map.rest_of_line(piece, first, cmark_node_get_start_column(node));
        fenced = starts_fence(rest) && rest != literal_first_line(lit);
      }
      if (fenced) {
        // A fence left open is closed by the line that ends its container; the
        // parser counts that line in, though it belongs to no block of the container.
        if (container != doc.get()) last = std::min<long>(last, cmark_node_get_end_line(container));
      } else {
        // An indented block ends at its last non-blank line, not at the blank lines after it.
        last = first + std::max<long>(literal_lines(lit), 1) - 1;
      }
      out.emplace_back(first_line + map.our_line(first) - 1, first_line + map.our_line(std::max(first, last)) - 1);
    }
  }
  return !open_at_end;
}

bool space_or_tab(char c) { return c == ' ' || c == '\t'; }

// The next place at or after `from` where the text may be cut into independent
// pieces: the start of a line whose first byte is a visible ASCII character and
// that follows a blank line (spaces and tabs only). After a blank line no
// paragraph continues, and such a line closes every block quote, list item and
// indented block; only a fence or an HTML block opened at the top level could
// still run on, which add_piece reports. Returns npos when there is none.
std::size_t next_cut(std::string_view text, std::size_t from) {
  std::size_t pos = from;
  while ((pos = text.find('\n', pos)) != std::string_view::npos) {
    std::size_t cut = pos + 1;
    pos = cut;
    if (cut >= text.size()) return std::string_view::npos;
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

}  // namespace

CodeLines code_block_lines(std::string_view text) { return code_block_lines(text, kCodeBlockPieceBytes); }

CodeLines code_block_lines(std::string_view text, std::size_t piece_bytes) {
  CodeLines out;
  for (auto [a, b] : code_block_ranges(text, piece_bytes))
    for (std::size_t n = a; n <= b; ++n) out.insert(n);
  return out;
}

CodeLineRanges code_block_ranges(std::string_view text, std::size_t piece_bytes) {
  Ranges all;
  std::size_t start = 0;
  std::size_t line = 1;
  while (start < text.size()) {
    // Parse a piece of about piece_bytes; a piece whose end may fall inside an
    // open top-level block is parsed again with twice the length.
    std::size_t want = std::max<std::size_t>(piece_bytes, 1);
    std::size_t end;
    for (;;) {
      end = start + want < text.size() ? next_cut(text, start + want) : std::string_view::npos;
      if (end == std::string_view::npos) end = text.size();
      const std::size_t kept = all.size();
      if (add_piece(text.substr(start, end - start), line, all) || end == text.size()) break;
      all.resize(kept);
      want = want > text.size() ? text.size() : want * 2;
    }
    line += count_lf(text.substr(start, end - start));
    start = end;
  }
  // Blocks come container by container; blocks that share a line (after a lone CR) merge.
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

bool in_ranges(const CodeLineRanges& ranges, std::size_t line) {
  auto it =
      std::upper_bound(ranges.begin(), ranges.end(), line, [](std::size_t l, const auto& r) { return l < r.first; });
  return it != ranges.begin() && line <= std::prev(it)->second;
}

}  // namespace tevo_core

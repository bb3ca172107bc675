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
  std::vector<std::size_t> start;    // start[k]: offset of the parser's line k
  std::vector<std::size_t> ours;     // ours[k]: our line number holding it
  std::size_t bom = 0;               // bytes of a leading byte order mark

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

std::string_view first_line(const char* lit) {
  std::string_view s(lit ? lit : "");
  return s.substr(0, s.find('\n'));
}

bool starts_fence(std::string_view s) {
  return s.starts_with("```") || s.starts_with("~~~");
}

struct NodeFree {
  void operator()(cmark_node* n) const { cmark_node_free(n); }
};
struct IterFree {
  void operator()(cmark_iter* i) const { cmark_iter_free(i); }
};

}  // namespace

CodeLines code_block_lines(std::string_view text) {
  CodeLines out;
  if (text.empty()) return out;
  std::unique_ptr<cmark_node, NodeFree> doc(
      cmark_parse_document(text.data(), text.size(), CMARK_OPT_DEFAULT));
  if (!doc) return out;
  LineMap map(text);
  std::unique_ptr<cmark_iter, IterFree> it(cmark_iter_new(doc.get()));
  cmark_event_type ev;
  while ((ev = cmark_iter_next(it.get())) != CMARK_EVENT_DONE) {
    cmark_node* node = cmark_iter_get_node(it.get());
    if (ev != CMARK_EVENT_ENTER || cmark_node_get_type(node) != CMARK_NODE_CODE_BLOCK) continue;
    long first = cmark_node_get_start_line(node);
    long last = cmark_node_get_end_line(node);
    const char* lit = cmark_node_get_literal(node);
    const char* info = cmark_node_get_fence_info(node);
    bool fenced = info && *info;
    if (!fenced) {
      std::string_view rest = map.rest_of_line(text, first, cmark_node_get_start_column(node));
      fenced = starts_fence(rest) && rest != first_line(lit);
    }
    if (fenced) {
      // A fence left open is closed by the line that ends its container; the
      // parser counts that line in, though it belongs to no block of the container.
      cmark_node* parent = cmark_node_parent(node);
      if (parent && cmark_node_get_type(parent) != CMARK_NODE_DOCUMENT)
        last = std::min<long>(last, cmark_node_get_end_line(parent));
    } else {
      // An indented block ends at its last non-blank line, not at the blank lines after it.
      last = first + std::max<long>(literal_lines(lit), 1) - 1;
    }
    std::size_t a = map.our_line(first);
    std::size_t b = map.our_line(std::max(first, last));
    for (std::size_t n = a; n <= b; ++n) out.insert(n);
  }
  return out;
}

}  // namespace tevo_core

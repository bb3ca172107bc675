// The lines of a Markdown text that lie inside CommonMark code blocks.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tevo_core {

// 1-based line numbers; lines end only at LF.
using CodeLines = std::unordered_set<std::size_t>;

// Every line of a fenced or indented code block, at any depth inside block quotes
// and list items, parsed as plain CommonMark (no extensions): a fence's opening
// through its closing line (or its last line when its container or the text ends
// first), an indented block through its last non-blank line. Throws std::bad_alloc
// when memory runs out (the parser's own allocations included); never fails otherwise.
// The slot modules read code lines as ranges (below); this set form is kept as the
// library's named entry point for the code lines of a text.
CodeLines code_block_lines(std::string_view text);

// The same lines as sorted, disjoint ranges [first, last] of line numbers (ranges that
// touch are merged), parsing the text in independent pieces of about `piece_bytes` cut
// only where no block can span the cut, so that memory stays small.
using CodeLineRanges = std::vector<std::pair<std::size_t, std::size_t>>;
CodeLineRanges code_block_ranges(std::string_view text, std::size_t piece_bytes);

// True when `line` lies in one of the ranges.
bool in_ranges(const CodeLineRanges& ranges, std::size_t line);

// The piece length code_block_lines and the slot modules parse in.
inline constexpr std::size_t kCodeBlockPieceBytes = 256 * 1024;

// One piece of a text that parses alone as it does inside the whole text: bytes
// [begin, end), the number of its first line, its code lines (numbered as in the
// whole text, merged into ranges) and the lines on which a block standing directly
// in the document begins (not one inside a block quote or a list), sorted.
struct TextPiece {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t first_line = 1;
  CodeLineRanges code;
  std::vector<std::size_t> top_level_starts;
  bool open_at_end = false;  // for the last piece: as AloneParse's
};

// Cuts the text into pieces of about `piece_bytes` (a cut falls only at the start of
// a line that follows a blank line or a one-line HTML comment at a line's start, such
// as a slot envelope's line, where no block of the pieces before goes on) and calls
// `each` with every piece in order. Throws std::bad_alloc as code_block_lines.
void for_each_piece(std::string_view text, std::size_t piece_bytes, const std::function<void(TextPiece&&)>& each);

// `text` parsed alone (in pieces, as for_each_piece cuts it): its code lines (numbered
// from 1) and whether its last top-level block is a fence or an HTML block that may
// go on past its end, so that what follows it could not be parsed on its own. Throws
// std::bad_alloc as above.
struct AloneParse {
  CodeLineRanges code;
  bool open_at_end = false;
};
AloneParse parse_alone(std::string_view text);

}  // namespace tevo_core

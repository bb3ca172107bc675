// The lines of a Markdown text that lie inside CommonMark code blocks.
#pragma once

#include <cstddef>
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
// first), an indented block through its last non-blank line. Never fails.
CodeLines code_block_lines(std::string_view text);

// The same, parsing the text in independent pieces of about `piece_bytes` cut
// only where no block can span the cut, so that memory stays small.
CodeLines code_block_lines(std::string_view text, std::size_t piece_bytes);

// The same lines as sorted, disjoint ranges [first, last] of line numbers.
using CodeLineRanges = std::vector<std::pair<std::size_t, std::size_t>>;
CodeLineRanges code_block_ranges(std::string_view text, std::size_t piece_bytes);

// True when `line` lies in one of the ranges.
bool in_ranges(const CodeLineRanges& ranges, std::size_t line);

// The piece length code_block_lines uses.
inline constexpr std::size_t kCodeBlockPieceBytes = 256 * 1024;

}  // namespace tevo_core

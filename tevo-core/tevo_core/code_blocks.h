// The lines of a Markdown text that lie inside CommonMark code blocks.
#pragma once

#include <cstddef>
#include <string_view>
#include <unordered_set>

namespace tevo_core {

// 1-based line numbers; lines end only at LF.
using CodeLines = std::unordered_set<std::size_t>;

// Every line of a fenced or indented code block, at any depth inside block quotes
// and list items, parsed as plain CommonMark (no extensions): a fence's opening
// through its closing line (or its last line when its container or the text ends
// first), an indented block through its last non-blank line. Never fails.
CodeLines code_block_lines(std::string_view text);

}  // namespace tevo_core

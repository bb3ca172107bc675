/*
 * Checks code_block_lines against a table of small Markdown texts, each paired with the exact set
 * of 1-based LF-ended lines it must report, empty sets included.
 */
#include "tevo_core/code_blocks.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tevo_core {
namespace {

// An ordered copy, so the comparison ignores hash order and a failing set prints sorted.
std::set<std::size_t> sorted(const CodeLines& lines) { return {lines.begin(), lines.end()}; }

TEST(CodeBlockLines, CoverExactlyTheLinesOfEachBlock) {
  struct Case {
    const char* what;
    std::string text;
    std::set<std::size_t> lines;
  };
  const Case cases[] = {
      {"closed fence, line after it is prose", "```\nx\n```\nafter\n", {1, 2, 3}},
      {"tilde fence with info", "p\n\n~~~ py\nx\n~~~\n", {3, 4, 5}},
      {"fence left open runs to the end", "p\n\n```\na\n\n\n", {3, 4, 5, 6}},
      {"open fence in a quote, ended by a lazy line", "> ```\n> a\nb\n", {1, 2}},
      {"open fence in a quote, ended by a blank line", "> ```\n> a\n\nb\n", {1, 2}},
      {"open fence in a list item, ended by prose", "- ```\n  a\nb\n", {1, 2}},
      {"open fence in a list item, ended by the next item", "- ```\n  a\n- b\n", {1, 2}},
      {"open fence in a list item, blank line inside", "- ```\n  a\n\nb\n", {1, 2, 3}},
      {"open fence in a quote in a list item", "- > ```\n  > a\n  b\nc\n", {1, 2}},
      {"indented block ends at its last non-blank line", "    a\n\n    b\n\n\nc\n", {1, 2, 3}},
      {"indented block whose text starts with a fence", "    ```\n    x\n\ny\n", {1, 2}},
      {"indented block in a list item", "- a\n\n      code\n\n\n  para\n", {3}},
      {"CRLF line ends", "```\r\na\r\n```\r\nb\r\n", {1, 2, 3}},
      {"lone CR stays inside its line", "```\ra\r```\rb\nc\n", {1}},
      {"fence opened after a lone CR", "x\r```\na\n```\nz\n", {1, 2, 3}},
      {"byte order mark", "\xEF\xBB\xBF```\na\n```\nb\n", {1, 2, 3}},
      {"inline code span", "`{{AGENT:a}}`\n", {}},
      {"fence inside an HTML block", "<div>\n```\nx\n</div>\n", {}},
      {"empty text", "", {}},
  };
  // Each failure names its case through `what`.
  for (const auto& c : cases) EXPECT_EQ(sorted(code_block_lines(c.text)), c.lines) << c.what;
}

}  // namespace
}  // namespace tevo_core

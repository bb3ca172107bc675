/*
 * Checks code_block_lines against hand-written texts whose code lines are known, and checks that
 * code_block_ranges gives the same ranges when the text is cut into the smallest pieces as when it
 * is parsed whole. The first test compares sets of 1-based line numbers, covering fences, indented
 * blocks, containers, line ends and odd bytes. The second builds thousands of random documents
 * from a vocabulary of block-opening, block-closing and envelope lines and stops at the first text
 * whose piecewise ranges differ.
 */
#include "tevo_core/code_blocks.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <set>
#include <string>

namespace tevo_core {
namespace {

using namespace std::string_literals;

// Copies the unordered set into an ordered one, so that EXPECT_EQ compares regardless of hash
// order and prints a failing set in line order.
std::set<std::size_t> sorted(const CodeLines& lines) { return {lines.begin(), lines.end()}; }

TEST(CodeBlockLines, CoverExactlyTheLinesOfEachBlock) {
  // One case: `what` names it in the failure message, `text` is parsed whole, `lines` are the
  // expected 1-based code lines.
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
      // The parser reads a NUL byte as U+FFFD; the block is still indented, not a fence.
      {"indented fence-like block holding a NUL byte", "    ```\0\n\n\ntext\n"s, {1}},
      {"indented fence-like block after a tab, holding a NUL byte", "\t```\0\n\n\ntext\n"s, {1}},
      {"indented fence-like block holding invalid UTF-8", "    ```\xFF\n\n\ntext\n", {1}},
      {"fence whose info is a NUL byte", "```\0\nx\n```\ny\n"s, {1, 2, 3}},
      {"indented block in a list item", "- a\n\n      code\n\n\n  para\n", {3}},
      {"CRLF line ends", "```\r\na\r\n```\r\nb\r\n", {1, 2, 3}},
      {"lone CR stays inside its line", "```\ra\r```\rb\nc\n", {1}},
      {"fence opened after a lone CR", "x\r```\na\n```\nz\n", {1, 2, 3}},
      {"byte order mark", "\xEF\xBB\xBF```\na\n```\nb\n", {1, 2, 3}},
      {"inline code span", "`{{AGENT:a}}`\n", {}},
      {"fence inside an HTML block", "<div>\n```\nx\n</div>\n", {}},
      {"empty text", "", {}},
  };
  // Each text is parsed in one call; a mismatch reports the case's description.
  for (const auto& c : cases) EXPECT_EQ(sorted(code_block_lines(c.text)), c.lines) << c.what;
}

TEST(CodeBlockLines, PiecewiseParsingMatchesAWholeParse) {
  // Random documents from lines that open, continue and close blocks; cutting at
  // every possible place must give what one parse of the whole text gives.
  const std::vector<std::string> vocab = {"```",
                                          "~~~",
                                          "```py",
                                          "````",
                                          "    code",
                                          "\tcode",
                                          "      deep",
                                          "> quote",
                                          "> ```",
                                          ">",
                                          "- item",
                                          "  - nested",
                                          "1. one",
                                          "2) two",
                                          "   ```",
                                          "",
                                          "",
                                          "",
                                          "  ",
                                          "\t",
                                          "para",
                                          "  cont",
                                          "<div>",
                                          "</div>",
                                          "<!-- c",
                                          "-->",
                                          "<!-- TEVO:SLOT a START -->",
                                          "<!-- TEVO:SLOT a END -->",
                                          "<!-- c --> text",
                                          "<!-->",
                                          "  <!-- c -->",
                                          "<!-- c\r    code -->",
                                          "<!-- c -->\r    code",
                                          "<pre>",
                                          "</pre>",
                                          "<?x",
                                          "?>",
                                          "***",
                                          "---",
                                          "===",
                                          "x\ry",
                                          "\r",
                                          "[ref]: /url",
                                          "-",
                                          "# h",
                                          "{{AGENT:a}}",
                                          "<![CDATA[",
                                          "]]>",
                                          "<script>",
                                          "</script>"};
  // A fixed seed makes every run build the same documents, so a failure repeats.
  std::mt19937 rng(20240611);
  // `len` draws 1 to 40 lines per document; `eol` ends a line with CRLF only when it draws 0,
  // about one line in six.
  std::uniform_int_distribution<std::size_t> pick(0, vocab.size() - 1), len(1, 40), eol(0, 5);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    // Each line is a vocabulary entry chosen at random, including envelope and HTML comment lines
    // where cuts may fall.
    for (std::size_t i = 0, n = len(rng); i < n; ++i) text += vocab[pick(rng)] + (eol(rng) ? "\n" : "\r\n");
    // Odd rounds drop the final byte, so the text ends without an LF; when the last line ended in
    // CRLF, a lone CR is left at the end.
    if (round % 2) text.pop_back();
    // The largest piece size means no cut is ever made, so this single parse is the reference.
    const auto whole = code_block_ranges(text, std::numeric_limits<std::size_t>::max());
    // A piece size of 1 byte makes each piece as small as the allowed cuts permit; ASSERT stops
    // the loop at the first mismatch and prints the text.
    ASSERT_EQ(code_block_ranges(text, 1), whole) << text;
  }
}

}  // namespace
}  // namespace tevo_core

#include "tevo_core/slots.h"

#include "testing/fill_cases.h"
#include "testing/regex_matches.h"
#include "testing/slot_lines.h"
#include "tevo_core/slot_fills.h"
#include "tevo_core/slots_detail.h"
#include "tevo_core/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace tevo_core {

void PrintTo(const SlotInfo& s, std::ostream* os) {
  *os << "{" << s.name << ", " << (s.description ? "\"" + *s.description + "\"" : "none") << ", " << s.line
      << ", code=" << s.in_code_block << ", legacy=" << s.legacy << "}";
}

namespace {

using tevo_testing::E;  // envelope lines of a name, for building fixtures
using tevo_testing::S;

// The plain version of the rules below stands on the scan's own patterns and lines.
using slot_detail::compile_slot_name_pattern;
using slot_detail::ends_with_lf;
using slot_detail::envelope_end_line;
using slot_detail::envelope_start_line;
using slot_detail::is_envelope_end;
using slot_detail::is_envelope_start;
using slot_detail::join_lines;
using slot_detail::slot_regex;
using slot_detail::SlotMarker;
using slot_detail::split_lines;

SlotInfo info(std::string name, std::optional<std::string> desc, std::size_t line, bool code, bool legacy) {
  return SlotInfo{std::move(name), std::move(desc), line, code, legacy};
}

const std::optional<std::string> none;

TEST(SlotLines, SplitAtLineFeedsOnly) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(split_lines(""), V{});
  EXPECT_EQ(split_lines("\n"), V{""});
  EXPECT_EQ(split_lines("a\r\nb\rc\n\nd"), (V{"a", "b\rc", "", "d"}));
  EXPECT_EQ(join_lines({"a", "b"}, true), "a\nb\n");
}

TEST(SlotLines, EnvelopeLinesAcceptOtherSpacingOnly) {
  EXPECT_EQ(envelope_start_name("  <!--TEVO:SLOT \t a_1\xE3\x80\x80START-->  \r"), "a_1");
  EXPECT_EQ(envelope_end_name(E("x")), "x");
  for (std::string line :
       std::vector<std::string>{S("a") + " x", "<!-- TEVO:SLOT a-b START -->", "<!-- TEVO:SLOT  START -->",
                                "<!-- tevo:slot a START -->", "<!-- TEVO:SLOT a START -->\xFF", E("a")})
    EXPECT_FALSE(envelope_start_name(line)) << line;
}

TEST(FindSlots, MarkerSyntax) {
  struct Case {
    std::string text;
    std::vector<SlotInfo> want;
  };
  const Case cases[] = {
      {"{{AGENT:summary}}\n", {info("summary", none, 1, false, true)}},
      {"{{AGENT:summary \xE2\x80\x94 Short summary }}", {info("summary", "Short summary", 1, false, true)}},
      {"{{AGENT:summary\xE2\x80\x94Short summary}}", {info("summary", "Short summary", 1, false, true)}},
      {"{{AGENT:summary \xE2\x80\x94 }}", {info("summary", "", 1, false, true)}},
      {"{{AGENT:s\xC2\xA0\xE2\x80\x94\xC2\xA0"
       "d}}",
       {info("s", "d", 1, false, true)}},  // NBSP
      {"{{AGENT:\xEC\x9A\x94\xEC\x95\xBD}}", {info("\xEC\x9A\x94\xEC\x95\xBD", none, 1, false, true)}},
      {"{{AGENT:e\xCC\x81}} {{AGENT:a\xE2\x80\x8D"
       "b}}",  // combining mark, zero width joiner
       {info("e\xCC\x81", none, 1, false, true), info("a\xE2\x80\x8D"
                                                      "b",
                                                      none, 1, false, true)}},
      {"x {{AGENT:a}} y {{AGENT:b \xE2\x80\x94 two}}",
       {info("a", none, 1, false, true), info("b", "two", 1, false, true)}},
      {"{{AGENT:summary - Short}} {{AGENT:my-slot}} {{AGENT: summary}} {{agent:summary}}", {}},
      {"{{AGENT:a.b}} {{AGENT:x \xE2\x80\x94 a}b}} {{AGENT:x\xC2\xB2}}", {}},  // "²" is no word character
      {"{{AGENT:a\xE1\xA0\x8E\xE2\x80\x94 d}}", {}},                           // U+180E is no white space
      {"{{AGENT:a\n}}", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(find_slots(c.text), c.want) << c.text;
}

TEST(FindSlots, CodeBlocksAndEnvelopeNames) {
  std::string text = "```\n{{AGENT:a}}\n```\n{{AGENT:b}}\n\n    {{AGENT:c}}\n\n> ```\n> {{AGENT:d}}\n" + S("b") +
                     "\r\n{{AGENT:e}}\r\n";
  EXPECT_EQ(find_slots(text), (std::vector<SlotInfo>{
                                  info("a", none, 2, true, true),
                                  info("b", none, 4, false, false),
                                  info("c", none, 6, true, true),
                                  info("d", none, 9, true, true),
                                  info("e", none, 11, false, true),
                              }));
  // A START line inside a code block is an example: it names no envelope.
  EXPECT_EQ(find_slots("```\n" + S("a") + "\n```\n{{AGENT:a}}\n"),
            (std::vector<SlotInfo>{info("a", none, 4, false, true)}));
  EXPECT_EQ(find_slots("`{{AGENT:a}}`"), (std::vector<SlotInfo>{info("a", none, 1, false, true)}));
}

TEST(ListEmpty, EnvelopesAndBareMarkers) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<SlotInfo> want;
  };
  const Case cases[] = {
      {"blank body", S("a") + "\n \n\n" + E("a") + "\n", {info("a", none, 1, false, false)}},
      {"no body lines", S("a") + "\n" + E("a"), {info("a", none, 1, false, false)}},
      {"own marker with a description",
       S("a") + "\n{{AGENT:a}}\n{{AGENT:a \xE2\x80\x94 Desc}}\n" + E("a"),
       {info("a", "Desc", 1, false, false)}},
      {"filled body", S("a") + "\ntext\n" + E("a"), {}},
      {"no END line: the rest is the body",
       S("a") + "\n\n{{AGENT:a}}\n{{AGENT:b}}\n",
       {info("a", none, 1, false, false)}},
      {"no END line, filled", S("a") + "\ntext\n{{AGENT:b}}\n", {}},
      {"END of another name does not close", S("a") + "\n" + E("A") + "\n", {}},
      {"other envelopes inside a body are body lines", S("a") + "\n" + S("b") + "\n" + E("b") + "\n" + E("a"), {}},
      {"first marker of another slot", S("a") + "\n{{AGENT:b}} {{AGENT:a}}\n" + E("a"), {}},
      {"bare marker of an enveloped name", "{{AGENT:a}}\n" + S("a") + "\ntext\n" + E("a"), {}},
      {"START inside a code block is no envelope and names none",
       "```\n" + S("a") + "\n\n" + E("a") + "\n```\n{{AGENT:a}}\n",
       {info("a", none, 6, false, true)}},
      {"END inside a code block does not end a body", S("a") + "\n\n    " + E("a") + "\n\ntext\n" + E("a") + "\n", {}},
      {"code blocks are skipped", "```\n{{AGENT:a}}\n```\n    {{AGENT:b}}\n", {}},
      {"interleaved in line order",
       "{{AGENT:x}} {{AGENT:w \xE2\x80\x94 d}}\r\n" + S("a") + "\r\n\r\n" + E("a") + "\r\n{{AGENT:y}}\r\n",
       {info("x", none, 1, false, true), info("w", "d", 1, false, true), info("a", none, 2, false, false),
        info("y", none, 5, false, true)}},
      {"line after a closing fence", "```\nx\n```\n{{AGENT:a}}\n", {info("a", none, 4, false, true)}},
      {"empty text", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(list_empty(c.text), c.want) << c.what;
}

TEST(ExpandSlotEnvelopes, WrapsLinesWithBareFirstMarkers) {
  struct Case {
    const char* what;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"marker line", "{{AGENT:summary}}\n", S("summary") + "\n{{AGENT:summary}}\n" + E("summary") + "\n"},
      {"whole line, first marker decides", "Intro {{AGENT:a}} and {{AGENT:b}} end",
       S("a") + "\nIntro {{AGENT:a}} and {{AGENT:b}} end\n" + E("a")},
      {"same name twice", "{{AGENT:a}}\n{{AGENT:a}}\n",
       S("a") + "\n{{AGENT:a}}\n" + E("a") + "\n" + S("a") + "\n{{AGENT:a}}\n" + E("a") + "\n"},
      {"first marker already enveloped", "{{AGENT:a}} {{AGENT:c}}\n" + S("a") + "\n\n" + E("a") + "\n",
       "{{AGENT:a}} {{AGENT:c}}\n" + S("a") + "\n\n" + E("a") + "\n"},
      {"code block", "```\n{{AGENT:a}}\n```\n", "```\n{{AGENT:a}}\n```\n"},
      {"CRLF dropped, lone CR kept", "a\r\nb\rc\r\n{{AGENT:x}}", "a\nb\rc\n" + S("x") + "\n{{AGENT:x}}\n" + E("x")},
      {"no markers, no final LF", "a\r\nb", "a\nb"},
      // Wrapping never changes a line's code status: the END line's "-->" would close
      // the comment the line opens, and the fence in it would swallow slot b.
      {"a line opening a comment stays unwrapped", "<!-- {{AGENT:a}}\n```\n-->\n{{AGENT:b}}\n",
       "<!-- {{AGENT:a}}\n```\n-->\n" + S("b") + "\n{{AGENT:b}}\n" + E("b") + "\n"},
      // The START line would end the paragraph that the indented line continues, making it code.
      {"a paragraph and its indented continuation stay unwrapped", "Intro {{AGENT:x}}\n    {{AGENT:y}}\n",
       "Intro {{AGENT:x}}\n    {{AGENT:y}}\n"},
  };
  for (const auto& c : cases) {
    std::string once = expand_slot_envelopes(c.in);
    EXPECT_EQ(once, c.out) << c.what;
    EXPECT_EQ(expand_slot_envelopes(once), once) << c.what;  // a second expansion changes nothing
  }
}

TEST(FillSlot, EnvelopeMode) {
  struct Case {
    const char* what;
    std::string in;
    std::string name;
    std::string value;
    bool replace;
    std::string out;
  };
  const std::string blank = S("a") + "\n\n" + E("a") + "\n";
  const std::string text = S("a") + "\ntext\n" + E("a") + "\n";
  const Case cases[] = {
      {"blank body", blank, "a", "x", false, S("a") + "\nx\n" + E("a") + "\n"},
      {"own marker line", S("a") + "\n{{AGENT:a \xE2\x80\x94 d}}\n" + E("a"), "a", "x", false,
       S("a") + "\nx\n" + E("a")},
      {"filled body, no replace: byte for byte", S("a") + "\r\ntext\r\n" + E("a") + "\r\n", "a", "x", false,
       S("a") + "\r\ntext\r\n" + E("a") + "\r\n"},
      {"filled body, replace", text, "a", "x", true, S("a") + "\nx\n" + E("a") + "\n"},
      {"first filled, second blank", text + blank, "a", "x", false, text + S("a") + "\nx\n" + E("a") + "\n"},
      {"first filled, second blank, replace", text + blank, "a", "x", true, S("a") + "\nx\n" + E("a") + "\n" + blank},
      {"two blank: only the first", blank + blank, "a", "x", false, S("a") + "\nx\n" + E("a") + "\n" + blank},
      {"empty value", S("a") + "\nold\n" + E("a"), "a", "", true, S("a") + "\n\n" + E("a")},
      {"value of three lines, CRLF dropped", S("a") + "\r\n" + E("a") + "\r\n", "a", "1\n2\n3", false,
       S("a") + "\n1\n2\n3\n" + E("a") + "\n"},
      {"own marker after another slot's", S("a") + "\n{{AGENT:b}} {{AGENT:a}}\n" + E("a"), "a", "x", false,
       S("a") + "\nx\n" + E("a")},
      {"marker of a longer name is not its own", S("a") + "\n{{AGENT:ab}}\n" + E("a"), "a", "x", false,
       S("a") + "\n{{AGENT:ab}}\n" + E("a")},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    auto r = fill_slot(c.in, c.name, c.value, c.replace);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.what;
    ASSERT_TRUE(r) << c.what << ": " << r.error().outermost();
    EXPECT_EQ(*r, c.out) << c.what;
  }
}

// Envelope lines on code lines are examples: they neither pick envelope mode nor
// open or close a body, for the listing and the fill alike; a body without its END
// line is refused, the text kept. What the listing reports empty is what a fill
// fills: a listed slot's fill changes the text, an unlisted envelope's leaves it.
TEST(FillSlot, EnvelopeLinesOnCodeLinesAndMissingEndLines) {
  struct Case {
    const char* what;
    std::string in;
    bool listed;        // list_empty lists a
    std::string out;    // empty: an error is wanted
    std::string error;  // the wanted error
    bool legacy = false;
  };
  const std::string blank = S("a") + "\n\n" + E("a") + "\n";
  const std::string filled = S("a") + "\nx\n" + E("a") + "\n";
  const std::string example = "```md\n" + blank + "```\n";
  const std::string no_end = "slot 'a' has a START line without an END line";
  const Case cases[] = {
      {"a fenced example before the real envelope stays as it is", example + blank, true, example + filled, ""},
      {"a fenced START line alone does not open a body", "```\n" + S("a") + "\n```\n# Head\ntext\n" + blank, true,
       "```\n" + S("a") + "\n```\n# Head\ntext\n" + filled, ""},
      {"an indented example", "    " + S("a") + "\n    {{AGENT:a}}\n    " + E("a") + "\n\n" + blank, true,
       "    " + S("a") + "\n    {{AGENT:a}}\n    " + E("a") + "\n\n" + filled, ""},
      {"a fenced END line does not close a body", S("a") + "\n{{AGENT:a}}\n```\n" + E("a") + "\n```\n" + E("a") + "\n",
       true, filled, ""},
      {"an indented END line does not close a body: the real body holds text",
       "# L\n\n" + S("a") + "\n    " + E("a") + "\n\nkept\n" + E("a") + "\n", false,
       "# L\n\n" + S("a") + "\n    " + E("a") + "\n\nkept\n" + E("a") + "\n", ""},
      {"an indented END line, no real one: the body runs on to text", S("a") + "\n\n    " + E("a") + "\n\ntext after\n",
       false, "", no_end},
      {"a fenced END line, the marker, text, then the real END line",
       S("a") + "\n{{AGENT:a}}\n```\n" + E("a") + "\n```\ntext\n" + E("a") + "\n", true, filled, ""},
      {"an envelope only inside a code block: legacy mode, the bare marker", example + "Real: {{AGENT:a}}\n", true,
       example + "Real: x\n", "", true},
      {"an envelope only inside a code block and no bare marker", example, false, "",
       "slot 'a' not found outside code blocks", true},
      {"no END line", S("a") + "\n\n{{AGENT:a}}\nmore", true, "", no_end},
      {"a misspelt END line, later slots after it",
       S("a") + "\n{{AGENT:a}}\n<!-- TEVO:SLOT a EDN -->\n" + S("b") + "\n\n" + E("b") + "\n", true, "", no_end},
      {"the only END line after it is an example", S("a") + "\n\n```\n" + E("a") + "\n```\n", false, "", no_end},
      {"an END line of another name", S("a") + "\n\n" + E("b") + "\n", false, "", no_end},
      {"an END line before the START line only", E("a") + "\n" + S("a") + "\n\n", true, "", no_end},
  };
  auto lists_a = [](std::string_view text) {
    auto empty = list_empty(text);
    return std::any_of(empty.begin(), empty.end(), [](const SlotInfo& s) { return s.name == "a"; });
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lists_a(c.in), c.listed) << c.what;
    testing::internal::CaptureStderr();
    auto r = fill_slot(c.in, "a", "x", false);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.starts_with("warning: slot 'a' has no envelope wrapper (legacy mode)."), c.legacy) << c.what;
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.what << ": " << r.error().outermost();
      EXPECT_EQ(*r, c.out) << c.what;
      EXPECT_EQ(*r != c.in, c.listed) << c.what;
      EXPECT_FALSE(lists_a(*r)) << c.what;
    } else {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error().outermost(), c.error) << c.what;
    }
  }
  EXPECT_TRUE(has_envelope(blank, "a"));
  EXPECT_FALSE(has_envelope(example, "a"));
  EXPECT_FALSE(has_envelope(blank, "b"));
}

// The START and END lines of a text, in order.
std::vector<std::string_view> envelope_lines(std::string_view text) {
  std::vector<std::string_view> out;
  for (std::string_view l : split_lines(text))
    if (envelope_start_name(l) || envelope_end_name(l)) out.push_back(l);
  return out;
}

// A fill takes the slot the walk visits (a listed one is no longer listed after it),
// reads the text line by line only where the walk visits no slot of the name, and
// never removes an envelope line; the index fills and answers alike.
TEST(FillSlot, ActsOnWhatTheWalkVisits) {
  for (const auto& c : tevo_testing::fill_cases()) {
    auto listed = [&](std::string_view text) {
      auto empty = list_empty(text);
      return std::count_if(empty.begin(), empty.end(), [&](const SlotInfo& s) { return s.name == c.name; });
    };
    EXPECT_EQ(listed(c.doc) > 0, c.listed) << c.what;
    testing::internal::CaptureStderr();
    auto r = fill_slot(c.doc, c.name, "V", false);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.starts_with("warning: slot '" + c.name + "' has no envelope wrapper"), c.legacy) << c.what;

    SlotFills fast(c.doc, {c.name});
    EXPECT_EQ(fast.only_in_other_bodies(c.name), only_in_other_bodies(c.doc, c.name)) << c.what;
    testing::internal::CaptureStderr();
    auto f = fast.fill(c.name, "V", false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), err) << c.what;
    if (c.filled.empty()) {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error().outermost(), c.error) << c.what;
      ASSERT_FALSE(f) << c.what;
      EXPECT_EQ(f.error().outermost(), c.error) << c.what;
      EXPECT_EQ(fast.text(), c.doc) << c.what;
      continue;
    }
    ASSERT_TRUE(r) << c.what << ": " << r.error().outermost();
    EXPECT_EQ(*r, c.filled) << c.what;
    EXPECT_EQ(envelope_lines(*r), envelope_lines(c.doc)) << c.what;
    if (c.listed) {
      EXPECT_EQ(listed(*r), listed(c.doc) - 1) << c.what;
    }
    ASSERT_TRUE(f && *f) << c.what;
    EXPECT_EQ(fast.only_in_other_bodies(c.name), only_in_other_bodies(*r, c.name)) << c.what;
    EXPECT_EQ(fast.text(), *r) << c.what;
  }
}

TEST(FillSlot, LegacyMode) {
  struct Case {
    const char* what;
    std::string in;
    std::string name;
    std::string value;
    std::string out;  // empty: an error is wanted
    std::string error;
  };
  const Case cases[] = {
      {"text around the marker stays", "Summary: {{AGENT:summary \xE2\x80\x94 one line}} today\n", "summary", "X",
       "Summary: X today\n", ""},
      {"first occurrence only", "{{AGENT:a}} {{AGENT:a}}\n{{AGENT:a}}", "a", "x", "x {{AGENT:a}}\n{{AGENT:a}}", ""},
      {"code blocks are passed over", "```\n{{AGENT:a}}\n```\r\n{{AGENT:a}}\r\n", "a", "x",
       "```\n{{AGENT:a}}\n```\nx\n", ""},
      {"dollar signs stand for themselves", "{{AGENT:a}}", "a", "$1 $name $$ ${a} \\1", "$1 $name $$ ${a} \\1", ""},
      {"the name is taken verbatim as a pattern", "{{AGENT:x}}", ".", "y", "y", ""},
      {"only inside code blocks", "```\n{{AGENT:a}}\n```\n", "a", "x", "", "slot 'a' not found outside code blocks"},
      {"unbalanced parenthesis", "{{AGENT:a}}", "a(", "x", "",
       "invalid slot name pattern for 'a(': missing closing parenthesis at offset "},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    auto r = fill_slot(c.in, c.name, c.value, false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "warning: slot '" + c.name +
                  "' has no envelope wrapper (legacy mode). Consider running expand_slot_envelopes().\n")
        << c.what;
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.what << ": " << r.error().outermost();
      EXPECT_EQ(*r, c.out) << c.what;
    } else {
      ASSERT_FALSE(r) << c.what;
      EXPECT_TRUE(r.error().outermost().starts_with(c.error)) << c.what << ": " << r.error().outermost();
    }
  }
}

TEST(FillSlot, RunawayNamePatternIsAnErrorNotAMiss) {
  testing::internal::CaptureStderr();
  auto r = fill_slot("{{AGENT:" + std::string(40, 'a') + "!}}", "(a*)*b", "x", false);
  testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().outermost().starts_with("invalid slot name pattern for '(a*)*b': ")) << r.error().outermost();
}

TEST(SlotPatterns, LongLinesStayWithinTheEngineLimits) {
  // Long names, descriptions and runs of unclosed markers must not trip the limits
  // (nor take time that grows with the square of the line).
  std::string name(1 << 20, 'n');
  std::string desc = "{{AGENT:d \xE2\x80\x94 " + std::string(1 << 20, 'x') + "}}";
  std::string open;
  for (int i = 0; i < 20000; ++i) open += "{{AGENT:a \xE2\x80\x94 ";
  EXPECT_EQ(find_slots("{{AGENT:" + name + "}}").size(), 1u);
  EXPECT_EQ(find_slots(desc).size(), 1u);
  EXPECT_EQ(find_slots(open + "}}").size(), 1u);
  EXPECT_EQ(find_slots(open + "} {{AGENT:z}}").size(), 1u);  // each opening fails at the lone "}"
  testing::internal::CaptureStderr();
  EXPECT_FALSE(fill_slot(open + "}", "a", "x", false));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(list_empty(S(name) + "\n" + E(name)).size(), 1u);
}

// A plain line-by-line model of the slot operations, for checking the scanning
// implementation against on random documents.
namespace model {

using Lines = std::vector<std::string_view>;

// The END line of a body: the first later one outside code blocks.
std::size_t end_of_body(const Lines& lines, std::size_t start, std::string_view name, const CodeLines& code) {
  std::size_t j = start + 1;
  while (j < lines.size() && !(is_envelope_end(lines[j], name) && !code.contains(j + 1))) ++j;
  return j;
}

// The names of the START lines outside code blocks.
std::set<std::string, std::less<>> names(const Lines& lines, const CodeLines& code) {
  std::set<std::string, std::less<>> out;
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (auto n = envelope_start_name(lines[i]); n && !code.contains(i + 1)) out.emplace(*n);
  return out;
}

std::optional<std::string> desc(const SlotMarker& m) {
  return m.description ? std::optional<std::string>(std::string(*m.description)) : std::nullopt;
}

// Markers straight from the engine's own search.
std::vector<SlotMarker> markers(std::string_view line) {
  std::vector<SlotMarker> out;
  const auto all = tevo_testing::find_all(slot_regex(), line);
  for (const auto& m : *all) {
    SlotMarker s{m.whole().start, m.whole().end, *m.group(line, 1), std::nullopt};
    if (auto d = m.group(line, 2)) s.description = trim_ws(*d);
    out.push_back(s);
  }
  return out;
}

std::optional<SlotMarker> first(std::string_view line) {
  auto all = markers(line);
  return all.empty() ? std::nullopt : std::optional<SlotMarker>(all.front());
}

std::vector<SlotInfo> find(std::string_view text) {
  auto lines = split_lines(text);
  auto code = code_block_lines(text);
  auto env = names(lines, code);
  std::vector<SlotInfo> out;
  for (std::size_t i = 0; i < lines.size(); ++i)
    for (const auto& m : markers(lines[i]))
      out.push_back({std::string(m.name), desc(m), i + 1, code.contains(i + 1), !env.contains(m.name)});
  return out;
}

// One slot of the walk: its entry, whether it is empty, and the lines it spans.
struct Walked {
  SlotInfo info;
  bool empty = false;
  std::size_t start = 0;  // the envelope's START line, or the marker's line (0-based)
  std::size_t end = 0;    // the envelope's END line (the line count when none), or the marker's line
  SlotMarker marker{};    // a bare marker's
};

// Every slot in line order, and whether it is empty: each envelope outside code
// blocks (its body lines skipped) and each bare marker of a name without an envelope.
std::vector<Walked> walk(std::string_view text) {
  auto lines = split_lines(text);
  auto code = code_block_lines(text);
  auto env = names(lines, code);
  std::vector<Walked> out;
  for (std::size_t i = 0; i < lines.size();) {
    if (code.contains(i + 1)) {
      ++i;
      continue;
    }
    if (auto n = envelope_start_name(lines[i])) {
      std::size_t end = end_of_body(lines, i, *n, code);
      bool blank = true, own = false;
      std::optional<std::string> d;
      for (std::size_t j = i + 1; j < end; ++j) {
        blank = blank && is_blank(lines[j]);
        auto f = first(lines[j]);
        if (f && f->name == *n) {
          own = true;
          if (!d && f->description) d = std::string(*f->description);
        }
      }
      out.push_back({{std::string(*n), d, i + 1, false, false}, blank || own, i, end});
      i = end + 1;
      continue;
    }
    for (const auto& m : markers(lines[i]))
      if (!env.contains(m.name)) out.push_back({{std::string(m.name), desc(m), i + 1, false, true}, true, i, i, m});
    ++i;
  }
  return out;
}

// The line numbers (0-based) inside the bodies of the envelopes the walk visits.
std::set<std::size_t> body_lines(const std::vector<Walked>& walked, std::size_t count) {
  std::set<std::size_t> out;
  for (const auto& w : walked)
    if (!w.info.legacy)
      for (std::size_t j = w.start + 1; j < std::min(w.end, count); ++j) out.insert(j);
  return out;
}

std::vector<SlotInfo> empty(std::string_view text) {
  std::vector<SlotInfo> out;
  for (auto& w : walk(text))
    if (w.empty) out.push_back(std::move(w.info));
  return out;
}

// The slots' names and how many of them are empty.
std::pair<std::vector<std::string>, std::size_t> tally(std::string_view text) {
  std::pair<std::vector<std::string>, std::size_t> out;
  for (auto& w : walk(text)) {
    out.first.push_back(w.info.name);
    out.second += w.empty ? 1 : 0;
  }
  return out;
}

// `lines` with the lines numbered in `wrap` (0-based, ascending) wrapped in their
// envelopes, and whether no line changed its code status doing so.
std::pair<std::string, bool> wrapped(const Lines& lines, const std::vector<std::pair<std::size_t, std::string>>& wrap,
                                     const CodeLines& code, bool final_lf) {
  std::vector<std::string> out;
  std::vector<int> want;  // each output line's wanted code status (-1: any)
  auto w = wrap.begin();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const bool wrap_it = w != wrap.end() && w->first == i;
    if (wrap_it) {
      out.push_back(envelope_start_line(w->second));
      want.push_back(0);
    }
    out.emplace_back(lines[i]);
    want.push_back(code.contains(i + 1));
    if (wrap_it) {
      out.push_back(envelope_end_line(w->second));
      want.push_back(0);
      ++w;
    }
  }
  std::string text = join_lines({out.begin(), out.end()}, final_lf);
  auto after = code_block_lines(text);
  for (std::size_t i = 0; i < want.size(); ++i)
    if (static_cast<int>(after.contains(i + 1)) != want[i]) return {text, false};
  return {text, true};
}

// Wrapping in line order, each line when that keeps every line's code status given
// the lines chosen before it; then again over the result, until nothing changes.
std::string expand(std::string_view text) {
  std::string now(text);
  for (;;) {
    auto lines = split_lines(now);
    auto code = code_block_lines(now);
    auto env = names(lines, code);
    const auto in_body = body_lines(walk(now), lines.size());
    std::vector<std::pair<std::size_t, std::string>> chosen;
    std::set<std::string> left;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      auto f = code.contains(i + 1) || in_body.contains(i) ? std::nullopt : first(lines[i]);
      if (!f || env.contains(f->name)) continue;
      chosen.emplace_back(i, std::string(f->name));
      if (!wrapped(lines, chosen, code, ends_with_lf(now)).second) {
        chosen.pop_back();
        left.emplace(f->name);
      }
    }
    std::string next = wrapped(lines, chosen, code, ends_with_lf(now)).first;
    for (const auto& [i, name] : chosen) left.erase(name);
    if (chosen.empty() || left.empty()) return next;
    now = std::move(next);
  }
}

// A fill on the walk: the name's visited envelopes, else its first visited bare marker,
// else the text line by line (envelope mode kept inside the visited body around each
// START line, or the first match outside code blocks and visited envelope lines).
std::optional<std::string> fill(std::string_view text, const std::string& name, std::string_view value, bool replace) {
  auto lines = split_lines(text);
  auto re = compile_slot_name_pattern(name);
  auto code = code_block_lines(text);
  const auto walked = walk(text);
  auto body = [&](std::size_t start, std::size_t end) {
    std::vector<std::string_view> out(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(start + 1));
    out.push_back(value);
    out.insert(out.end(), lines.begin() + static_cast<std::ptrdiff_t>(end), lines.end());
    return join_lines(out, ends_with_lf(text));
  };
  auto in_place = [&](std::size_t i, std::size_t a, std::size_t b) {
    std::string changed = std::string(lines[i].substr(0, a)) + std::string(value) + std::string(lines[i].substr(b));
    lines[i] = changed;
    return join_lines(lines, ends_with_lf(text));
  };
  auto takes = [&](std::size_t start, std::size_t end) {
    bool takes = replace, blank = true;
    for (std::size_t j = start + 1; j < end; ++j) {
      blank = blank && is_blank(lines[j]);
      takes = takes || RegexMatcher(*re).find(lines[j])->has_value();
    }
    return takes || blank;
  };
  bool own = false;
  for (const auto& w : walked) {
    if (w.info.legacy || w.info.name != name) continue;
    own = true;
    if (w.end == lines.size()) return std::nullopt;  // no END line
    if (takes(w.start, w.end)) return body(w.start, w.end);
  }
  if (own) return std::string(text);
  for (const auto& w : walked)
    if (w.info.legacy && w.info.name == name) return in_place(w.start, w.marker.start, w.marker.end);

  // The walk visits no slot of the name.
  auto is_start = [&](std::size_t i) { return is_envelope_start(lines[i], name) && !code.contains(i + 1); };
  auto around = [&](std::size_t i) -> const Walked* {
    for (const auto& w : walked)
      if (!w.info.legacy && w.start < i && i < w.end) return &w;
    return nullptr;
  };
  bool envelope = false;
  for (std::size_t i = 0; i < lines.size(); ++i) envelope = envelope || is_start(i);
  if (!envelope) {
    std::set<std::size_t> envelope_lines;
    for (const auto& w : walked)
      if (!w.info.legacy) envelope_lines.insert({w.start, w.end});
    for (std::size_t i = 0; i < lines.size(); ++i) {
      auto m = *RegexMatcher(*re).find(lines[i]);
      if (!m || code.contains(i + 1) || envelope_lines.contains(i)) continue;
      return in_place(i, m->whole().start, m->whole().end);
    }
    return std::nullopt;
  }
  for (std::size_t i = 0; i < lines.size();) {
    if (!is_start(i)) {
      ++i;
      continue;
    }
    std::size_t end = end_of_body(lines, i, name, code);
    if (end == lines.size()) return std::nullopt;  // no END line
    if (const Walked* w = around(i); w && w->end < lines.size() && end > w->end) return std::nullopt;
    if (takes(i, end)) return body(i, end);
    i = end + 1;
  }
  return std::string(text);
}

// Markers of the name outside code blocks, each inside the body of a visited envelope
// of another name.
bool only_in_other_bodies(std::string_view text, const std::string& name) {
  auto lines = split_lines(text);
  auto code = code_block_lines(text);
  const auto walked = walk(text);
  bool found = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (code.contains(i + 1)) continue;
    for (const auto& m : markers(lines[i])) {
      if (m.name != name) continue;
      found = true;
      bool other = false;
      for (const auto& w : walked) other = other || (!w.info.legacy && w.start < i && i < w.end && w.info.name != name);
      if (!other) return false;
    }
  }
  return found;
}

}  // namespace model

// The reading operations and the wrapping of one text against the model (`label` names
// the text in a failure).
void check_reads_with_model(const std::string& text, const std::string& label) {
  ASSERT_EQ(find_slots(text), model::find(text)) << label;
  ASSERT_EQ(list_empty(text), model::empty(text)) << label;
  const auto [names, empty_count] = model::tally(text);
  ASSERT_EQ(list_slot_names(text), names) << label;
  ASSERT_EQ(tally_slots(text).slots, names.size()) << label;
  ASSERT_EQ(tally_slots(text).empty, empty_count) << label;
  ASSERT_EQ(expand_slot_envelopes(text), model::expand(text)) << label;
}

// Every operation on one text against the model; fills of a and b, with and without replace.
void check_with_model(const std::string& text, std::mt19937& rng) {
  std::uniform_int_distribution<std::size_t> coin(0, 3);
  check_reads_with_model(text, text);
  if (testing::Test::HasFatalFailure()) return;
  const std::string expanded = expand_slot_envelopes(text);
  // A second expansion changes nothing (but a lone CR that ended the text's last
  // line stands before the inserted END line's LF now, and goes as any CR before an LF).
  if (!text.ends_with('\r')) {
    ASSERT_EQ(expand_slot_envelopes(expanded), expanded) << text;
  }
  const auto empty = list_empty(text);
  for (std::string name : {"a", "b"}) {
    const bool replace = coin(rng) == 0;
    const std::string value = coin(rng) ? "V" : "V\nW\n";
    testing::internal::CaptureStderr();
    auto got = fill_slot(text, name, value, replace);
    testing::internal::GetCapturedStderr();
    auto want = model::fill(text, name, value, replace);
    ASSERT_EQ(got.has_value(), want.has_value()) << text;
    if (got) {
      ASSERT_EQ(*got, *want) << text << "\nname " << name << " replace " << replace;
      // What the listing reports empty, a fill fills: the text changes.
      const bool listed = std::any_of(empty.begin(), empty.end(), [&](const SlotInfo& s) { return s.name == name; });
      if (listed) {
        ASSERT_NE(*got, text) << text << "\nname " << name;
      }
    }
  }
  for (std::string name : {"a", "b"})
    ASSERT_EQ(only_in_other_bodies(text, name), model::only_in_other_bodies(text, name)) << text << "\nname " << name;
}

TEST(SlotOperations, AgreeWithALineByLineModelOnRandomDocuments) {
  const std::vector<std::string> vocab = {S("a"),
                                          E("a"),
                                          S("b"),
                                          E("b"),
                                          "  <!--TEVO:SLOT a\tSTART-->",
                                          "<!-- TEVO:SLOT a END --> x",
                                          "{{AGENT:a}}",
                                          "{{AGENT:b \xE2\x80\x94 d}}",
                                          "x {{AGENT:b}} {{AGENT:a \xE2\x80\x94 e}}",
                                          "{{AGENT:c}}",
                                          "{{AGENT:ab}}",
                                          "text",
                                          "",
                                          "",
                                          " \t",
                                          "```",
                                          "    {{AGENT:a}}",
                                          "> ```",
                                          "> {{AGENT:b}}",
                                          "- item",
                                          "y\r{{AGENT:a}}",
                                          "\xEC\x9A\x94 {{AGENT:a}}",
                                          "{{AGENT:a \xE2\x80\x94 x {{AGENT:b}} }",
                                          "{{AGENT:a \xE2\x80\x94 } {{AGENT:a}}",
                                          "{{AGENT:b}x}} {{AGENT:a}}}",
                                          "{{AGENT:{{AGENT:a}}",
                                          "<!-- {{AGENT:c}}",
                                          "-->",
                                          "Intro {{AGENT:b}}",
                                          "    {{AGENT:c}}",
                                          "    " + E("a"),
                                          "- {{AGENT:a}}"};
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::size_t> pick(0, vocab.size() - 1), len(0, 14), coin(0, 3);
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    for (std::size_t i = 0, n = len(rng); i < n; ++i) text += vocab[pick(rng)] + (coin(rng) ? "\n" : "\r\n");
    if (coin(rng) == 0 && !text.empty()) text.pop_back();
    check_with_model(text, rng);
    if (HasFatalFailure()) return;
  }
}

// Envelope lines and markers inside other envelopes' bodies, with and without their
// END lines: what the walk does not visit is body text for the wrapping and the fills.
TEST(SlotOperations, AgreeWithTheModelOnEnvelopesInsideBodies) {
  const std::vector<std::string> vocab = {
      S("a"),          E("a"), S("b"), E("b"), "{{AGENT:a}}",  "{{AGENT:b}}", "{{AGENT:a}} {{AGENT:b}}",
      "x {{AGENT:b}}", "text", "",     "```",  "    " + E("a")};
  std::mt19937 rng(13);
  std::uniform_int_distribution<std::size_t> pick(0, vocab.size() - 1), len(0, 5), coin(0, 3);
  auto some = [&](std::string& text) {
    for (std::size_t i = 0, n = len(rng); i < n; ++i) text += vocab[pick(rng)] + "\n";
  };
  for (int round = 0; round < 3000; ++round) {
    const std::string outer = coin(rng) < 2 ? "a" : "b";
    std::string text;
    some(text);
    text += S(outer) + "\n";
    some(text);
    if (coin(rng) != 0) text += E(outer) + "\n";
    some(text);
    check_with_model(text, rng);
    if (HasFatalFailure()) return;
  }
}

// Long documents are read in pieces, cut after blank lines and after envelope lines
// (here the only cuts); the operations agree with the model on texts of many pieces too.
TEST(SlotOperations, AgreeWithTheModelOnDocumentsOfManyPieces) {
  const std::vector<std::string> vocab = {S("a"),
                                          E("a"),
                                          S("b"),
                                          "{{AGENT:a}}",
                                          "{{AGENT:b}} text",
                                          "x {{AGENT:c}}",
                                          "text",
                                          "    {{AGENT:a}}",
                                          "```",
                                          "> {{AGENT:b}}",
                                          "- {{AGENT:a}}",
                                          "<!-- {{AGENT:c}}",
                                          "-->",
                                          "<!-- c -->",
                                          "<div>"};
  std::mt19937 rng(11);
  std::uniform_int_distribution<std::size_t> pick(0, vocab.size() - 1);
  for (int round = 0; round < 3; ++round) {
    std::string text;
    while (text.size() < 40 * 1024) text += vocab[pick(rng)] + "\n";
    check_reads_with_model(text, "round " + std::to_string(round));
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace tevo_core

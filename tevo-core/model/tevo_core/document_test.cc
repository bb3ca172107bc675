/*
 * Tests the document step end to end. render_all fills placeholders from the given variables first
 * and the schema defaults second. render_document wraps the agent markers, which fill_slots,
 * count_slots, slot_names and list_empty then read. The name helpers build numbered and stock file
 * names. The out-of-memory test fails each allocation in turn and needs every run to end in the
 * step's own out-of-memory failure, except the last run, which must give the right text. The slot
 * cases need the counts, the names and the empty listing to agree on one meaning of a slot.
 */
#include "tevo_core/document.h"

#include "testing/failing_allocator.h"
#include "testing/slot_lines.h"
#include "tevo_core/document_detail.h"

#include <gtest/gtest.h>

#include <new>
#include <optional>

namespace tevo_core {
namespace {

TEST(RenderAll, EveryVariableDeclaredOrNotAndVariablesOverDefaults) {
  // The third member lists the required names and the fourth holds defaults, as the cases show:
  // "title" has no default, so when no value is given its placeholder stays as written, while
  // "scope" falls back to "all".
  const TemplateSchema schema{"t", "1", {"title"}, {{"owner", "nobody"}, {"scope", "all"}}};
  const struct {
    std::string body;
    Variables variables;
    std::string out;
  } cases[] = {
      {"${title}/${owner}/${scope}", {{"title", "T"}}, "T/nobody/all"},
      {"${owner}", {{"owner", "ops"}}, "ops"},                // a variable wins over the default
      {"${extra} ${title}", {{"extra", "x"}}, "x ${title}"},  // undeclared: substituted; required and unset: kept
      {"${scope}${scope}", {}, "allall"},
  };
  // value() on a failed result throws, which fails the test. The streamed body names the case that
  // failed.
  for (const auto& c : cases) EXPECT_EQ(render_all(schema, c.body, c.variables).value(), c.out) << c.body;
}

TEST(FillSlots, FillsAndAFailureNamesItsSlot) {
  // render_document wraps the bare {{AGENT:a}} line in an envelope, so count_slots sees one empty
  // slot and slot_names sees one name.
  const std::string wrapped =
      render_document({TemplateSchema{"t", "1", {}, {}}, "# ${title}\n\n{{AGENT:a}}\n"}, {{"title", "T"}}).value();
  EXPECT_EQ(count_slots(wrapped)->empty, 1u);
  EXPECT_EQ(slot_names(wrapped).value(), std::vector<std::string>{"a"});
  auto filled = fill_slots(wrapped, {{"a", "done"}});
  ASSERT_TRUE(filled);
  EXPECT_EQ(filled->find("{{AGENT:a}}"), std::string::npos);
  EXPECT_NE(filled->find("done"), std::string::npos);
  // After filling, the same slot counts as filled, not as a new one: the total stays 1.
  const SlotCounts counts = count_slots(*filled).value();
  EXPECT_EQ(counts.total, 1u);
  EXPECT_EQ(counts.filled, 1u);

  // A text with no slots and an empty fill map comes back unchanged.
  EXPECT_EQ(fill_slots("text\n", {}).value(), "text\n");
  // A START line with no END line fails the whole fill. The error carries the slot's name apart
  // from its message, so a caller can tell which slot broke.
  auto failed = fill_slots("<!-- TEVO:SLOT b START -->\n{{AGENT:b}}\n", {{"b", "x"}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().name, "b");
  EXPECT_EQ(failed.error().error.outermost(), "slot 'b' has a START line without an END line");
}

TEST(NumberedDocuments, NamesAndExtensions) {
  // Numbers below 1000 pad to three digits; 1000 stays whole; a dry run puts DRY where the number
  // goes.
  EXPECT_EQ(numbered_document_name("WO", 7, "fix-login", false), "WO-007_fix-login.md");
  EXPECT_EQ(numbered_document_name("WO", 1000, "x", false), "WO-1000_x.md");
  EXPECT_EQ(numbered_document_name("AR", 0, "x", true), "AR-DRY_x.md");
  const struct {
    const char* in;
    const char* ext;
    const char* out;
  } cases[] = {
      {"t/notes", "toml", "t/notes.toml"},
      {"t/notes.md", "toml", "t/notes.toml"},
      {"t/notes/", "toml", "t/notes.toml"},
      {"/", "toml", "/"},
      {"a.b.c", "md", "a.b.md"},
  };
  // with_extension replaces only the last extension ("a.b.c" gives "a.b.md"), adds one when there
  // is none, drops a trailing slash, and leaves "/" alone.
  for (const auto& c : cases) EXPECT_EQ(with_extension(c.in, c.ext).string(), c.out) << c.in;
}

// Running out of memory in the slot patterns, the constant ones (markers, START and END
// lines) and a name's own, is the step's "Cannot allocate memory" at every allocation:
// never a defect that ends the process, never "invalid slot name pattern", never a slot
// missed or a text changed otherwise.
TEST(SlotPatterns, RunningOutOfMemoryIsTheStepsFailure) {
  // Skips the test when the build cannot use the failing allocator, and reports why.
  if (auto why = tevo_testing::failing_allocator_unusable(); !why.empty()) GTEST_SKIP() << why;
  const std::string text = "<!-- TEVO:SLOT a START -->\n\n<!-- TEVO:SLOT a END -->\n{{AGENT:b}} and {{AGENT:a b}}\n";
  // Only the "a b" marker gets a value; the envelope of "a" and the bare "b" marker are left for
  // the count to see.
  const Pairs fill = {{"a b", "v"}};  // no word name: its own pattern finds it
  const auto filled = fill_slots(text, fill);
  ASSERT_TRUE(filled);
  // The fill replaces only the "a b" marker. Later runs are compared with this text.
  ASSERT_EQ(*filled, "<!-- TEVO:SLOT a START -->\n\n<!-- TEVO:SLOT a END -->\n{{AGENT:b}} and v\n");
  enum class Ended { Right, OutOfMemory, Other };
  // The checks below need several outcomes from count_slots: each one OutOfMemory except the last,
  // and the last Right, with two slots, both empty.
  const auto counted = tevo_testing::each_allocation_failing([&] {
    auto c = count_slots(text);
    if (!c) return is_out_of_memory(c.error()) ? Ended::OutOfMemory : Ended::Other;
    return c->total == 2 && c->empty == 2 ? Ended::Right : Ended::Other;
  });
  // Keeps the legacy fill's warnings out of the test output; they are captured and thrown away at
  // the end.
  testing::internal::CaptureStderr();  // the legacy fill's warnings
  const auto fills = tevo_testing::each_allocation_failing([&] {
    std::optional<std::string> copy;
    try {
      // Copying inside the run lets the copy's own allocation fail too. That failure is counted as
      // out of memory rather than escaping as an exception.
      copy.emplace(text);  // the text fill_slots takes
    } catch (const std::bad_alloc&) {
      return Ended::OutOfMemory;
    }
    // fill_slots takes its text by value, so the copy is moved in and no second allocation is made
    // for it.
    auto f = fill_slots(std::move(*copy), fill);
    if (!f) return is_out_of_memory(f.error().error) ? Ended::OutOfMemory : Ended::Other;
    return *f == *filled ? Ended::Right : Ended::Other;
  });
  testing::internal::GetCapturedStderr();
  for (const auto* ends : {&counted, &fills}) {
    ASSERT_GT(ends->size(), 1u);
    EXPECT_EQ(ends->back(), Ended::Right);
    // The last outcome is the run in which no allocation failed; every earlier one must be the
    // step's out-of-memory failure.
    for (std::size_t n = 0; n + 1 < ends->size(); ++n)
      EXPECT_EQ((*ends)[n], Ended::OutOfMemory) << (ends == &counted ? "count" : "fill") << ", allocation " << n + 1;
  }
}

// A slot is what the empty-slot listing walks: every envelope outside code blocks,
// filled or empty, and every bare marker outside code and outside those envelopes
// whose name has no envelope. The counts, the names and the listing agree.
TEST(CountSlots, ASlotIsWhatTheEmptySlotWalkVisits) {
  using tevo_testing::E;
  using tevo_testing::S;
  using Names = std::vector<std::string>;
  // Each case lists every slot's name in text order and, separately, the names list_empty reports.
  const struct {
    const char* what;
    std::string text;
    Names names;  // of every slot, in order
    Names empty;  // list_empty's
  } cases[] = {
      {"bare markers", "{{AGENT:a}}\nx {{AGENT:b \xE2\x80\x94 d}}\n", {"a", "b"}, {"a", "b"}},
      {"an empty envelope", S("a") + "\n{{AGENT:a}}\n" + E("a") + "\n", {"a"}, {"a"}},
      {"a filled envelope", S("a") + "\nDone.\n" + E("a") + "\n", {"a"}, {}},
      {"a blanked envelope", S("a") + "\n\n" + E("a") + "\n", {"a"}, {"a"}},
      {"two markers on one line, bare", "{{AGENT:a}} {{AGENT:b}}\n", {"a", "b"}, {"a", "b"}},
      {"two markers on one line, wrapped: the second lies in the first's envelope",
       S("a") + "\n{{AGENT:a}} {{AGENT:b}}\n" + E("a") + "\n",
       {"a"},
       {"a"}},
      {"a marker inside code", "```\n{{AGENT:a}}\n```\n    {{AGENT:b}}\n", {}, {}},
      {"a START line inside code is no envelope",
       "```\n" + S("a") + "\n```\ntext\n" + E("a") + "\n{{AGENT:a}}\n",
       {"a"},
       {"a"}},
      {"an envelope without END, filled", S("a") + "\ntext\n{{AGENT:b}}\n", {"a"}, {}},
      {"an envelope without END, empty", S("a") + "\n\n", {"a"}, {"a"}},
      {"a bare marker whose name has an envelope", "{{AGENT:a}}\n" + S("a") + "\ntext\n" + E("a") + "\n", {"a"}, {}},
      {"envelopes of one name count each",
       S("a") + "\nx\n" + E("a") + "\n" + S("a") + "\n\n" + E("a") + "\n" + S("b") + "\ny\n" + E("b") + "\n",
       {"a", "a", "b"},
       {"a"}},
  };
  for (const auto& c : cases) {
    const SlotCounts counts = count_slots(c.text).value();
    EXPECT_EQ(counts.total, c.names.size()) << c.what;
    EXPECT_EQ(counts.empty, c.empty.size()) << c.what;
    // filled must equal total minus empty, so the three counts cannot drift apart.
    EXPECT_EQ(counts.filled, c.names.size() - c.empty.size()) << c.what;
    EXPECT_EQ(slot_names(c.text).value(), c.names) << c.what;
    Names listed;
    // list_empty gives records; only their names are compared, in order.
    for (const auto& s : list_empty(c.text)) listed.push_back(s.name);
    EXPECT_EQ(listed, c.empty) << c.what;
  }
}

TEST(CountSlots, SkipsMarkersInsideCodeBlocks) {
  // The fenced {{AGENT:c}} is skipped, leaving the two markers on the first line.
  EXPECT_EQ(count_slots("{{AGENT:a}} {{AGENT:b}}\n```\n{{AGENT:c}}\n```\n")->total, 2u);
}

TEST(StockDocumentNames, NumbersPadToThreeDigitsAndSlashesNeverSplitTheName) {
  // pad3 pads to at least three digits and never cuts: 1234 and the largest 32-bit value come out
  // whole.
  EXPECT_EQ(pad3(0), "000");
  EXPECT_EQ(pad3(7), "007");
  EXPECT_EQ(pad3(1234), "1234");
  EXPECT_EQ(pad3(4294967295u), "4294967295");
  EXPECT_EQ(stock_document_name("journal", "decision", 7, "005930", false), "journal-decision-007_005930.md");
  EXPECT_EQ(stock_document_name("journal", "decision", 7, "005930", true), "journal-decision-DRY_005930.md");
  // stock_document_name joins the two kinds, the padded number or DRY, and the key, with every
  // slash in a kind or key turned into an underscore: "a/b" gives "a_b", "/x/" gives "_x_".
  EXPECT_EQ(stock_document_name("snapshot", "a/b", 1234, "/x/", false), "snapshot-a_b-1234__x_.md");
  // Dots are not touched: the key ".." plus ".md" gives "...md".
  EXPECT_EQ(stock_document_name("snapshot", "..", 1, "..", true), "snapshot-..-DRY_...md");
  EXPECT_EQ(flatten_slashes("a//b/"), "a__b_");
}

}  // namespace
}  // namespace tevo_core

#include "tevo_core/document.h"

#include "tevo_core/document_detail.h"

#include <gtest/gtest.h>

namespace tevo_core {
namespace {

TEST(RenderAll, EveryVariableDeclaredOrNotAndVariablesOverDefaults) {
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
  for (const auto& c : cases) EXPECT_EQ(render_all(schema, c.body, c.variables).value(), c.out) << c.body;
}

TEST(FillSlots, FillsAndAFailureNamesItsSlot) {
  const std::string wrapped =
      render_document({TemplateSchema{"t", "1", {}, {}}, "# ${title}\n\n{{AGENT:a}}\n"}, {{"title", "T"}}).value();
  EXPECT_EQ(count_slots(wrapped)->empty, 1u);
  EXPECT_EQ(slot_names(wrapped).value(), std::vector<std::string>{"a"});
  auto filled = fill_slots(wrapped, {{"a", "done"}});
  ASSERT_TRUE(filled);
  EXPECT_EQ(filled->find("{{AGENT:a}}"), std::string::npos);
  EXPECT_NE(filled->find("done"), std::string::npos);
  const SlotCounts counts = count_slots(*filled).value();
  EXPECT_EQ(counts.total, 0u);
  EXPECT_EQ(counts.filled, 0u);

  EXPECT_EQ(fill_slots("text\n", {}).value(), "text\n");
  auto failed = fill_slots("<!-- TEVO:SLOT b START -->\n{{AGENT:b}}\n", {{"b", "x"}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().name, "b");
  EXPECT_EQ(failed.error().error.outermost(), "slot 'b' has a START line without an END line");
}

TEST(NumberedDocuments, NamesAndExtensions) {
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
  for (const auto& c : cases) EXPECT_EQ(with_extension(c.in, c.ext).string(), c.out) << c.in;
}

TEST(CountSlots, SkipsMarkersInsideCodeBlocks) {
  EXPECT_EQ(count_slots("{{AGENT:a}} {{AGENT:b}}\n```\n{{AGENT:c}}\n```\n")->total, 2u);
}

TEST(StockDocumentNames, NumbersPadToThreeDigitsAndSlashesNeverSplitTheName) {
  EXPECT_EQ(pad3(0), "000");
  EXPECT_EQ(pad3(7), "007");
  EXPECT_EQ(pad3(1234), "1234");
  EXPECT_EQ(pad3(4294967295u), "4294967295");
  EXPECT_EQ(stock_document_name("journal", "decision", 7, "005930", false), "journal-decision-007_005930.md");
  EXPECT_EQ(stock_document_name("journal", "decision", 7, "005930", true), "journal-decision-DRY_005930.md");
  EXPECT_EQ(stock_document_name("snapshot", "a/b", 1234, "/x/", false), "snapshot-a_b-1234__x_.md");
  EXPECT_EQ(stock_document_name("snapshot", "..", 1, "..", true), "snapshot-..-DRY_...md");
  EXPECT_EQ(flatten_slashes("a//b/"), "a__b_");
}

}  // namespace
}  // namespace tevo_core

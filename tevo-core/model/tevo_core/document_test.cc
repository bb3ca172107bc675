#include "tevo_core/document.h"

#include <gtest/gtest.h>

namespace tevo_core {
namespace {

TEST(CountSlots, SkipsMarkersInsideCodeBlocks) {
  EXPECT_EQ(count_slots("{{AGENT:a}} {{AGENT:b}}\n```\n{{AGENT:c}}\n```\n").total, 2u);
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

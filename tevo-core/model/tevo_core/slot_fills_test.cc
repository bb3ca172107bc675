#include "tevo_core/slot_fills.h"

#include "testing/slot_lines.h"
#include "tevo_core/slots.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace tevo_core {
namespace {

using tevo_testing::E;  // envelope lines of a name, for building fixtures
using tevo_testing::S;

// The same run made one fill after another on the whole text.
struct Sequential {
  std::string text;

  bool listed_empty(const std::string& name) const {
    auto e = list_empty(text);
    return std::any_of(e.begin(), e.end(), [&](const SlotInfo& s) { return s.name == name; });
  }
  bool has_marker(const std::string& name) const {
    auto f = find_slots(text);
    return std::any_of(f.begin(), f.end(), [&](const SlotInfo& s) { return s.name == name; });
  }
  Result<bool> fill(const std::string& name, const std::string& value, bool replace) {
    auto r = fill_slot(text, name, value, replace);
    if (!r) return std::unexpected(r.error());
    const bool changed = *r != text;
    text = std::move(*r);
    return changed;
  }
};

// Runs the same random queries and fills on SlotFills and one fill after another,
// and compares every answer, every warning and the final text.
void check_run(const std::string& doc, std::mt19937& rng) {
  // Mostly names a marker can have; a name with pattern syntax sends the run to fills one by one.
  const std::vector<std::string> names = {"a", "b",  "c", "ab", "zz", "a", "b", "c", "a",  "b",
                                          "c", "ab", "a", "b",  "c",  "a", "b", "c", "zz", "a.b"};
  // Values that change no code line, and values that may (or hold markers, envelope
  // lines, CRs), which the run then fills one by one.
  const std::vector<std::string> plain_values = {
      "V", "",       " \t",    "one\ntwo",  "x\n",    "- item", "> quote", "    code", "$1 $$",     "}",
      "{", "AGENT:", "text}}", "\n\nafter", "1. one", "# head", "===",     "a > b",    "{{AGENT:a}"};
  const std::vector<std::string> other_values = {"```", "~~~ x", "<div>", "{{AGENT:b}}", S("b"), "V\r\nW"};
  std::uniform_int_distribution<std::size_t> name(0, names.size() - 1), plain_value(0, plain_values.size() - 1),
      other_value(0, other_values.size() - 1), op(0, 9), steps(1, 12), odds(0, 39);
  // Now and then a name the run did not announce.
  std::vector<std::string> asked(names.begin(), names.end() - (op(rng) == 0 ? 2 : 0));
  SlotFills fast(doc, asked);
  Sequential plain{doc};
  for (std::size_t i = 0, n = steps(rng); i < n; ++i) {
    const std::string& nm = names[name(rng)];
    switch (op(rng)) {
      case 0:
        ASSERT_EQ(fast.listed_empty(nm), plain.listed_empty(nm)) << doc << "\nname " << nm;
        break;
      case 1:
        ASSERT_EQ(fast.has_envelope(nm), has_envelope(plain.text, nm)) << doc;
        break;
      case 2:
        ASSERT_EQ(fast.has_marker(nm), plain.has_marker(nm)) << doc;
        break;
      case 3:
        ASSERT_EQ(fast.empty_count(), list_empty(plain.text).size()) << doc << "\nnow:\n" << plain.text;
        break;
      case 4:
        ASSERT_EQ(fast.only_in_other_bodies(nm), only_in_other_bodies(plain.text, nm)) << doc << "\nname " << nm;
        break;
      default: {
        const std::string& v = odds(rng) ? plain_values[plain_value(rng)] : other_values[other_value(rng)];
        const bool replace = op(rng) < 3;
        testing::internal::CaptureStderr();
        auto got = fast.fill(nm, v, replace);
        const std::string got_err = testing::internal::GetCapturedStderr();
        testing::internal::CaptureStderr();
        auto want = plain.fill(nm, v, replace);
        const std::string want_err = testing::internal::GetCapturedStderr();
        ASSERT_EQ(got_err, want_err) << doc;
        ASSERT_EQ(got.has_value(), want.has_value()) << doc << "\nfill " << nm << " with " << v;
        if (got) {
          ASSERT_EQ(*got, *want) << doc << "\nfill " << nm << " with " << v << " replace " << replace;
        } else {
          ASSERT_EQ(got.error().outermost(), want.error().outermost()) << doc;
        }
      }
    }
  }
  ASSERT_EQ(fast.text(), plain.text) << doc;
}

TEST(SlotFills, AnswerAsFillsOneAfterAnotherOnRandomDocuments) {
  const std::vector<std::string> vocab = {S("a"),
                                          E("a"),
                                          S("b"),
                                          E("b"),
                                          "  " + S("c"),
                                          E("c"),
                                          "{{AGENT:a}}",
                                          "{{AGENT:b \xE2\x80\x94 d}}",
                                          "x {{AGENT:b}} {{AGENT:a \xE2\x80\x94 e}}",
                                          "Text {{AGENT:c}} more {{AGENT:ab}}",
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
                                          "- item {{AGENT:c}}",
                                          "- {{AGENT:a}}",
                                          "y\r{{AGENT:a}}",
                                          "<div>",
                                          "<!-- {{AGENT:c}}",
                                          "-->",
                                          "{{AGENT:a \xE2\x80\x94 x {{AGENT:b}} }}",
                                          "{{AGENT:b}x}} {{AGENT:a}}}",
                                          "a{{AGENT:a}}{{AGENT:b}}",
                                          "\xEC\x9A\x94 {{AGENT:c}}"};
  std::mt19937 rng(5);
  std::uniform_int_distribution<std::size_t> pick(0, vocab.size() - 1), len(0, 14), coin(0, 3);
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    for (std::size_t i = 0, n = len(rng); i < n; ++i) text += vocab[pick(rng)] + (coin(rng) ? "\n" : "\r\n");
    if (coin(rng) == 0 && !text.empty()) text.pop_back();
    // Most documents the tools fill were expanded from a template: such a template
    // holds no envelope lines of its own.
    if (coin(rng) != 0) {
      std::string tpl;
      for (std::size_t i = 0, n = len(rng); i < n; ++i) {
        const std::string& line = vocab[pick(rng)];
        if (line.find("TEVO:SLOT") == std::string::npos) tpl += line + (coin(rng) ? "\n" : "\r\n");
      }
      text = expand_slot_envelopes(tpl);
    }
    check_run(text, rng);
    if (HasFatalFailure()) return;
  }
}

TEST(SlotFills, ManyFillsOfOneDocumentGiveWhatFillsOneByOneGive) {
  // An expanded template of many slots, each filled once, some twice; the values hold
  // lists, quotes and several lines.
  std::string tpl;
  for (int i = 0; i < 300; ++i) tpl += "## S" + std::to_string(i) + "\n\n{{AGENT:s" + std::to_string(i) + "}}\n\n";
  tpl += "Bare {{AGENT:tail}} marker\n";
  const std::string doc = expand_slot_envelopes(tpl);
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) names.push_back("s" + std::to_string(i));
  SlotFills fast(doc, names);
  std::string plain = doc;
  for (int i = 0; i < 300; i += 1 + i % 3) {
    const std::string name = "s" + std::to_string(i);
    const std::string value = i % 2 ? "- item " + name + "\n> quote\n\nline" : "text of " + name;
    auto r = fast.fill(name, value, i % 5 == 0);
    ASSERT_TRUE(r && *r) << name;
    plain = *fill_slot(plain, name, value, i % 5 == 0);
  }
  EXPECT_FALSE(*fast.fill("s0", "again", false));  // filled: no envelope takes it
  EXPECT_EQ(fast.text(), plain);
}

}  // namespace
}  // namespace tevo_core

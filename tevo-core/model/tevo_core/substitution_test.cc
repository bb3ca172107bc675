#include "tevo_core/substitution.h"

#include "tevo_core/substitution_detail.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

namespace tevo_core {
namespace {

// The plain rule: each substitution in turn, one left-to-right pass over the whole text;
// nothing once the text outgrows `cap`.
std::optional<std::string> one_by_one(std::string text, const std::vector<Substitution>& subs,
                                      std::size_t cap = std::string::npos) {
  for (const Substitution& s : subs) {
    if (text.size() > cap) return std::nullopt;
    const std::string placeholder = "${" + std::string(s.name) + "}";
    std::string out;
    std::size_t pos = 0;
    for (std::size_t hit; (hit = text.find(placeholder, pos)) != std::string::npos; pos = hit + placeholder.size())
      out.append(text, pos, hit - pos).append(s.value);
    text = out.append(text, pos, std::string::npos);
  }
  return text;
}

TEST(SubstituteInOrder, EqualsReplacingOneNameAfterAnother) {
  const struct {
    std::string body;
    std::vector<Substitution> subs;
    std::string out;
  } cases[] = {
      {"${a}{b}", {{"a", "$"}, {"b", "B"}}, "B"},            // formed at the value's right edge
      {"$${a}b}", {{"a", "{"}, {"b", "B"}}, "B"},            // at its left edge
      {"$${a}{b}", {{"a", ""}, {"b", "B"}}, "B"},            // across an empty value
      {"${a}", {{"b", "B"}, {"a", "${b}"}}, "${b}"},         // an earlier name is not applied again
      {"${a}", {{"a", "${b}"}, {"b", "${a}"}}, "${a}"},      // a later one is, once
      {"${a}${a}", {{"a", "${a}"}, {"a", "x"}}, "xx"},       // a name given twice
      {"${}${}}", {{"}${", "X"}, {"", "E"}}, "X}"},          // names holding "$", "{" and "}"
      {"${}${}${}", {{"}${", "X"}}, "X${}"},                 // overlapping: leftmost first
      {"${}${}${}", {{"}${", "${}${}"}, {"", "E"}}, "EEE"},  // the one passed over is the next name's
      {"${${a}}", {{"a", "b"}, {"b", "B"}}, "B"},            // nested
      {"no placeholders", {{"a", "A"}}, "no placeholders"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(substitute_in_order(c.body, c.subs), c.out) << c.body;
    EXPECT_EQ(one_by_one(c.body, c.subs), c.out) << c.body;
  }
  // splices made again and again at one place still find every occurrence after them
  std::vector<Substitution> again(200, {"a", "${a}${c}"});
  again.push_back({"c", "C"});
  EXPECT_EQ(substitute_in_order("${a}z", again), "${a}" + std::string(200, 'C') + "z");
}

// Random bodies, names and values over "$", "{", "}" and two letters, sewn from
// placeholders, halves of placeholders and loose characters, so that placeholders form
// at the edges of values, nest and overlap at every turn; against the plain rule.
TEST(SubstituteInOrder, ModelCheckAgainstThePlainRule) {
  std::mt19937 rng(20240527);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  auto loose = [&](int max_len) {
    static const char alphabet[] = {'$', '{', '}', 'a', 'b'};
    std::string s(pick(0, max_len), ' ');
    for (char& c : s) c = alphabet[pick(0, 4)];
    return s;
  };
  auto sewn = [&](const std::vector<std::string>& names, int parts) {
    std::string b;
    for (int i = pick(0, parts); i > 0; --i) {
      const std::string& name = names[pick(0, static_cast<int>(names.size()) - 1)];
      switch (pick(0, 4)) {
        case 0:
          b += "${" + name + "}";
          break;
        case 1:
          b += "{" + name + "}";
          break;  // a "$" before it makes a placeholder
        case 2:
          b += "$";
          break;
        case 3:
          b += "${" + name;
          break;  // a "}" after it does
        default:
          b += loose(3);
      }
    }
    return b;
  };
  for (int round = 0; round < 60000; ++round) {
    const int n = pick(1, 5);
    std::vector<std::string> names, values;
    for (int i = 0; i < n; ++i) names.push_back(pick(0, 3) ? loose(2) : (i > 0 ? names[pick(0, i - 1)] : loose(3)));
    for (int i = 0; i < n; ++i) values.push_back(sewn(names, 3));
    std::vector<Substitution> subs;
    for (int i = 0; i < n; ++i) subs.push_back({names[i], values[i]});
    const std::string body = sewn(names, 10);
    const auto plain = one_by_one(body, subs);
    ASSERT_EQ(substitute_in_order(body, subs), plain) << "round " << round << " body " << body;
    // the rest one by one from wherever a small budget runs out
    const substitution_detail::Budget small{static_cast<std::size_t>(pick(0, 40)), 0};
    ASSERT_EQ(substitution_detail::substitute_in_order(body, subs, small), plain)
        << "round " << round << " budget " << small.floor << " body " << body;
  }
  // long runs of a few names given many times: many splices at one place
  int compared = 0;
  for (int round = 0; round < 300; ++round) {
    const std::vector<std::string> names = {"", "a", "}${", loose(2)};
    std::vector<std::string> values;
    for (int i = 0; i < 400; ++i) values.push_back(sewn(names, 2));
    std::vector<Substitution> subs;
    for (int i = 0; i < 400; ++i) subs.push_back({names[pick(0, 3)], values[i]});
    const std::string body = sewn(names, 30);
    if (auto plain = one_by_one(body, subs, 20000); plain && ++compared) {
      ASSERT_EQ(substitute_in_order(body, subs), *plain) << "long round " << round << " body " << body;
      const substitution_detail::Budget small{static_cast<std::size_t>(pick(0, 2000)), 0};
      ASSERT_EQ(substitution_detail::substitute_in_order(body, subs, small), *plain)
          << "long round " << round << " budget " << small.floor << " body " << body;
    }
  }
  EXPECT_GT(compared, 200);
}

}  // namespace
}  // namespace tevo_core

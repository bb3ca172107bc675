#include "tevo_core/substitution.h"

#include "tevo_core/substitution_detail.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <limits>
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

// The text, or the error's text in angle brackets.
std::string text_of(const Result<std::string>& r) { return r ? *r : "<" + r.error().outermost() + ">"; }

// What a render may spend under the default bound: 64 times the text, the names and
// the values, plus 16 MiB.
std::size_t default_limit(std::string_view body, const std::vector<Substitution>& subs) {
  std::size_t input = body.size();
  for (const Substitution& s : subs) input += s.name.size() + s.value.size();
  return 64 * input + (std::size_t{16} << 20);
}

// The work a render counts when nothing stops it.
std::size_t work_of(std::string_view body, const std::vector<Substitution>& subs, substitution_detail::Budget budget) {
  std::size_t spent = 0;
  const auto r = substitution_detail::substitute_in_order(body, subs, budget,
                                                          {std::numeric_limits<std::size_t>::max(), 0}, &spent);
  EXPECT_TRUE(r) << r.error().outermost();
  return spent;
}

// The bound is the count: a bound of exactly the work a render needs lets it finish with
// `plain`, one less ends it with the work limit's error, and so does a smaller bound
// (`seed` picks it), which meets the error at another point of the render.
void expect_bound_is_the_count(std::string_view body, const std::vector<Substitution>& subs,
                               substitution_detail::Budget budget, const std::string& plain, std::size_t seed) {
  const std::size_t work = work_of(body, subs, budget);
  auto under = [&](std::size_t limit) {
    return substitution_detail::substitute_in_order(body, subs, budget, {limit, 0});
  };
  ASSERT_EQ(text_of(under(work)), plain) << "work " << work << " body " << body;
  for (std::size_t limit : {work - 1, work == 0 ? 0 : seed % work}) {
    if (work == 0 || limit >= work) continue;
    const auto r = under(limit);
    ASSERT_FALSE(r) << "limit " << limit << " of " << work << " body " << body;
    ASSERT_EQ(r.error().cause, Cause::WorkLimit);
    ASSERT_EQ(r.error().outermost(), "rendering exceeds its work limit");
  }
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
    EXPECT_EQ(text_of(substitute_in_order(c.body, c.subs)), c.out) << c.body;
    EXPECT_EQ(one_by_one(c.body, c.subs), c.out) << c.body;
  }
  // splices made again and again at one place still find every occurrence after them
  std::vector<Substitution> again(200, {"a", "${a}${c}"});
  again.push_back({"c", "C"});
  EXPECT_EQ(text_of(substitute_in_order("${a}z", again)), "${a}" + std::string(200, 'C') + "z");
}

// Random bodies, names and values over "$", "{", "}" and two letters, sewn from
// placeholders, halves of placeholders and loose characters, so that placeholders form
// at the edges of values, nest and overlap at every turn; against the plain rule, with
// the whole budget, with a small one (the rest one by one from wherever it runs out),
// and under work bounds that end the render at every point.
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
    const std::string plain = *one_by_one(body, subs);
    ASSERT_EQ(text_of(substitute_in_order(body, subs)), plain) << "round " << round << " body " << body;
    // one by one from wherever a small budget runs out, every other round after a long
    // tail of letters, so that the text holds few "$" as well as many
    const substitution_detail::Budget small{static_cast<std::size_t>(pick(0, 40)), 0};
    const std::string tailed = round % 2 ? body : body + std::string(1024, 'b');
    ASSERT_EQ(text_of(substitution_detail::substitute_in_order(tailed, subs, small)),
              round % 2 ? plain : *one_by_one(tailed, subs))
        << "round " << round << " budget " << small.floor << " body " << body;
    const auto budget = round % 2 ? substitution_detail::Budget{} : small;  // either road, in turns
    expect_bound_is_the_count(body, subs, budget, plain, static_cast<std::size_t>(pick(0, 1 << 30)));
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
      ASSERT_EQ(text_of(substitute_in_order(body, subs)), *plain) << "long round " << round << " body " << body;
      const substitution_detail::Budget small{static_cast<std::size_t>(pick(0, 2000)), 0};
      ASSERT_EQ(text_of(substitution_detail::substitute_in_order(body, subs, small)), *plain)
          << "long round " << round << " budget " << small.floor << " body " << body;
      const auto budget = round % 2 ? substitution_detail::Budget{} : small;
      expect_bound_is_the_count(body, subs, budget, *plain, static_cast<std::size_t>(pick(0, 1 << 30)));
    }
  }
  EXPECT_GT(compared, 200);
}

// Inputs whose plain replacement costs the names times the text end with the work
// limit's error under the default bound, close to the bound: a chain of values that
// moves every placeholder at each step, and, past the rescan budget, names that each
// make a pass over a text thick with "$", or over a long text holding no placeholder of
// theirs, or that copy a long text to replace one placeholder each. Legitimate inputs as
// large stay far below it.
TEST(SubstituteInOrder, WorkPastTheBoundEndsTheRender) {
  std::deque<std::string> store;  // the names and values the substitutions view
  auto keep = [&](std::string s) -> std::string_view { return store.emplace_back(std::move(s)); };
  auto x = [](int i) { return fmt::format("x{:05}", i); };

  // x00000 -> ${x00001} -> ... -> X, the body ${x00000} 3,000 times
  std::vector<Substitution> moves;
  std::string moved;
  for (int i = 0; i < 3000; ++i) {
    moves.push_back({keep(x(i)), keep(i + 1 < 3000 ? "${" + x(i + 1) + "}" : "X")});
    moved += "${x00000}";
  }
  // a chain of names whose values switch a 64 KiB stretch back and forth, spending the
  // rescan budget, then names more
  const std::string stretch(64 << 10, 'b');
  auto chained = [](int i) { return fmt::format("a{:06}", i) + (i % 2 ? "${" : "${z"); };
  auto past_budget = [&](const std::string& tail, const std::vector<std::string>& more) {
    std::vector<Substitution> subs;
    for (int i = 1; i <= 200; ++i) subs.push_back({keep(chained(i)), keep("${" + chained(i + 1) + "}")});
    subs.push_back({keep("}" + stretch), "A"});
    subs.push_back({keep("z}" + stretch), "B"});
    for (const std::string& name : more) subs.push_back({keep(name), ""});
    return std::pair{"${" + chained(1) + "}" + stretch + "\n" + tail, subs};
  };
  std::vector<std::string> absent, present;
  std::string each_once;
  for (int i = 0; i < 12000; ++i) absent.push_back(fmt::format("f{:05}", i));
  for (int i = 0; i < 6000; ++i) {
    present.push_back(fmt::format("g{:05}", i));
    each_once += "${" + present.back() + "}";
  }
  const auto dense = past_budget(std::string(256 << 10, '$'), absent);
  const auto long_text = past_budget(std::string(256 << 10, 'c'), absent);
  const auto copies = past_budget(std::string(256 << 10, 'c') + each_once, present);

  const struct {
    const char* what;
    std::string body;
    std::vector<Substitution> subs;
  } cases[] = {
      {"a chain moving every placeholder", moved, moves},
      {"passes over a text of \"$\"", dense.first, dense.second},
      {"passes over a long text", long_text.first, long_text.second},
      {"copies of a long text", copies.first, copies.second},
  };
  for (const auto& c : cases) {
    const std::size_t limit = default_limit(c.body, c.subs);
    std::size_t spent = 0;
    const auto r = substitution_detail::substitute_in_order(c.body, c.subs, {}, {}, &spent);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().cause, Cause::WorkLimit) << c.what;
    EXPECT_EQ(r.error().outermost(), "rendering exceeds its work limit") << c.what;
    // it stopped at the bound: past it by no more than one step (a pass over the text)
    const auto dollars = static_cast<std::size_t>(std::count(c.body.begin(), c.body.end(), '$'));
    EXPECT_GT(spent, limit) << c.what;
    EXPECT_LE(spent, limit + dollars + c.body.size() / 32 + 1024) << c.what;
  }

  // as large, but linear: 3,000 names placed three times each, a 16 KiB value inserted
  // 3,000 times, and the chain along its stretch with no name after it
  std::vector<Substitution> many;
  std::string placed;
  for (int i = 0; i < 3000; ++i) many.push_back({keep(x(i)), "v"});
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 3000; ++i) placed += "${" + x(i) + "}";
  const std::string big(16 << 10, 'v');
  const auto linear = past_budget(std::string(256 << 10, 'c'), {});
  const struct {
    const char* what;
    std::string body;
    std::vector<Substitution> subs;
  } fine[] = {
      {"many names", placed, many},
      {"a value inserted often", moved, {{"x00000", big}}},
      {"the chain alone", linear.first, linear.second},
  };
  for (const auto& c : fine) {
    std::size_t spent = 0;
    const auto r = substitution_detail::substitute_in_order(c.body, c.subs, {}, {}, &spent);
    EXPECT_TRUE(r) << c.what;
    EXPECT_LT(spent, default_limit(c.body, c.subs) / 2) << c.what << ": " << spent;
  }
}

// Past the rescan budget a pass compares its placeholder at each "$" of the text: names
// whose placeholders agree with the text there for all but their last 64 bytes cost
// what they compare, so where the automaton reads such a text once and renders, one by
// one the render ends at the bound, though no pass finds its placeholder.
TEST(SubstituteInOrder, OneByOneCountsWhatItCompares) {
  const std::string period = "${" + std::string(61, 'a') + "}";  // one "$" in 64 bytes
  std::string run;
  for (int i = 0; i < 2048; ++i) run += period;
  std::deque<std::string> names;                   // the names the substitutions view
  std::vector<Substitution> subs{{"first", "F"}};  // done before a budget of nothing runs out
  auto add = [&](const std::string& placeholder, std::string_view value) {
    subs.push_back({names.emplace_back(placeholder.substr(2, placeholder.size() - 3)), value});
  };
  // 4 KiB: 63 periods, then one that differs at its end
  for (int k = 0; k < 4; ++k)
    add(run.substr(0, 63 * 64) + "${" + std::string(59, 'a') + "X" + std::to_string(k) + "}", "v");
  // met once, its last block 5 bytes
  const std::string met = run.substr(0, 64 * 64) + "${bb}";
  add(met, "M");
  const std::string body = "${first}" + run + met + "\n";
  const std::string plain = "F" + run + "M\n";
  ASSERT_EQ(one_by_one(body, subs), plain);

  const substitution_detail::Budget now{0, 0}, whole{};
  std::size_t input = body.size();
  for (const Substitution& s : subs) input += s.name.size() + s.value.size();
  const substitution_detail::WorkBound twice{0, 2};
  EXPECT_EQ(text_of(substitution_detail::substitute_in_order(body, subs, whole, twice)), plain);
  std::size_t spent = 0;
  const auto r = substitution_detail::substitute_in_order(body, subs, now, twice, &spent);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().cause, Cause::WorkLimit);
  // stopped at the block that went past, or at a pass's count of "$" and characters
  EXPECT_GT(spent, 2 * input);
  EXPECT_LE(spent, 2 * input + 2 * body.size() / 64 + 1);
  // below the bound, the plain text on either road
  expect_bound_is_the_count(body, subs, now, plain, 20240527);
  expect_bound_is_the_count(body, subs, whole, plain, 20240527);

  // at the edges of a block: placeholders of 64 bytes and either side of it, met whole
  // and differing at each byte in turn, are replaced where they are whole only
  for (std::size_t len : {63, 64, 65, 128, 129}) {
    const std::string name(len - 3, 'n');
    const std::string placeholder = "${" + name + "}";
    std::string text = "${first}";
    for (std::size_t i = 2; i + 1 < len; ++i) text += std::string(placeholder).replace(i, 1, "m");
    text += placeholder;
    const std::vector<Substitution> one{{"first", "F"}, {name, "V"}};
    EXPECT_EQ(text_of(substitution_detail::substitute_in_order(text, one, now)), *one_by_one(text, one)) << len;
  }
}

}  // namespace
}  // namespace tevo_core

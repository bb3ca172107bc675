#include "tevo_core/toml_read.h"

#include <gtest/gtest.h>

#include <string>

namespace tevo_core {
namespace {

std::string dotted_key(std::size_t segments) {
  std::string key = "a";
  for (std::size_t i = 1; i < segments; ++i) key += ".a";
  return key;
}

// Inputs that reach toml++'s unreachable code, its assertions or its recursion are
// refused with the guard's description, before the library sees them.
TEST(ParseToml, RefusesWhatTheLibraryCannotJudge) {
  struct Case {
    std::string text;
    const char* description;
    std::size_t line, column;
  };
  const Case cases[] = {
      {"\xD0\xA5", "unexpected character '\xD0\xA5' (U+0425) outside a string or comment", 1, 1},
      {"x = 1 \xC3\xA9", "unexpected character '\xC3\xA9' (U+00E9) outside a string or comment", 1, 7},
      {"a\xE2\xB9\x80", "unexpected character '\xE2\xB9\x80' (U+2E40) outside a string or comment", 1, 2},
      {"x = 1\xEF\xAC\xA6", "unexpected character '\xEF\xAC\xA6' (U+FB26) outside a string or comment", 1, 6},
      {"x = \"a\"\n[t]\ny = [1, \xC2\xA1]", "unexpected character '\xC2\xA1' (U+00A1) outside a string or comment", 3,
       9},
      {"[~", "expected bare key starting character or string delimiter, saw '~'", 1, 2},
      {"[${opt}]", "expected bare key starting character or string delimiter, saw '$'", 1, 2},
      {"[[ {a}]]", "expected bare key starting character or string delimiter, saw '{'", 1, 4},
      {"x = [1, }", "expected value, saw '}'", 1, 9},
      {"x = \"\"\"\\\xC3\xA9\"\"\"", "unknown escape sequence '\\\xC3\xA9'", 1, 9},
      {dotted_key(32000) + " = 1", "tables and arrays nested deeper than 128 levels", 1, 257},
      {"[" + dotted_key(100) + "]\n" + dotted_key(29) + " = 1", "tables and arrays nested deeper than 128 levels", 2,
       57},
      {"x = " + std::string(128, '[') + std::string(128, ']'), "tables and arrays nested deeper than 128 levels", 1,
       132},
      // the levels of a dotted key inside an inline table count for what its value nests
      {"x = {" + dotted_key(2) + " = " + std::string(126, '[') + std::string(126, ']') + "}",
       "tables and arrays nested deeper than 128 levels", 1, 137},
  };
  for (const auto& c : cases) {
    auto r = parse_toml(c.text);
    ASSERT_FALSE(r) << c.text.substr(0, 60);
    EXPECT_EQ(r.error().description, c.description) << c.text.substr(0, 60);
    EXPECT_EQ(r.error().line, c.line) << c.text.substr(0, 60);
    EXPECT_EQ(r.error().column, c.column) << c.text.substr(0, 60);
  }
}

// Valid TOML stays accepted: non-ASCII text in strings and comments, and deep keys up to the limit.
TEST(ParseToml, AcceptsValidTomlUnchanged) {
  auto r = parse_toml(
      "\xEF\xBB\xBF# \xD0\xA5 \xE2\xB9\x80 comment\n"
      "[\"t\xC3\xA9\"]\n"
      "name = \"\xD0\xA5\xC3\xA9\"  # \xC3\xA9\n"
      "lit = '\xE2\xB9\x80'\n"
      "when = 1979-05-27 07:32:00Z\n"
      "list = [\n  1, # \xC3\xA9\n  {k.j = \"\xC2\xA1\"},\n]\n"
      // after a line-ending backslash the library asks whether each character is white space
      "ml = \"\"\"a\\\n   \xC3\xA9\xE2\xB9\x80 \\\n\n\xEF\xAC\xA6\"\"\"\n"
      "ml_lit = '''\\\n\xC3\xA9'''\n" +
      dotted_key(127) + " = 1\n");  // with the table, 128 levels
  ASSERT_TRUE(r) << r.error().description << " at " << r.error().line << ":" << r.error().column;
  const toml::table& t = *r->get("t\xC3\xA9")->as_table();
  EXPECT_EQ(t["name"].value_or(std::string()), "\xD0\xA5\xC3\xA9");
  EXPECT_EQ(t["lit"].value_or(std::string()), "\xE2\xB9\x80");
  EXPECT_EQ(t["ml"].value_or(std::string()), "a\xC3\xA9\xE2\xB9\x80 \xEF\xAC\xA6");
  EXPECT_EQ(t["ml_lit"].value_or(std::string()), "\\\n\xC3\xA9");
  EXPECT_EQ(t["list"][1]["k"]["j"].value_or(std::string()), "\xC2\xA1");
  EXPECT_TRUE(t["when"].is_date_time());
}

TEST(ParseToml, LibraryErrorsKeepTheirPosition) {
  auto r = parse_toml("a = 1\nb = = 2\n");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().line, 2u);
  EXPECT_FALSE(r.error().description.empty());
}

}  // namespace
}  // namespace tevo_core

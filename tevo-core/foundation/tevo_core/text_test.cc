#include "tevo_core/text.h"

#include "tevo_core/numbers.h"
#include "tevo_core/paths.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tevo_core {
namespace {

TEST(Utf8, ValidityAndLossyReplacement) {
  struct Case {
    std::string in;
    bool valid;
    std::string lossy;
  };
  const Case cases[] = {
      {"plain", true, "plain"},
      {"\xED\x95\x9C", true, "\xED\x95\x9C"},                                           // Hangul syllable
      {"a\xF0\x9F\x98", false, "a\xEF\xBF\xBD"},                                        // truncated 4-byte: one U+FFFD
      {"\xC0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // overlong NUL: two
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // surrogate
      {"\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {"x\xFFy", false, "x\xEF\xBF\xBDy"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valid_utf8(c.in), c.valid) << c.in;
    EXPECT_EQ(lossy_utf8(c.in), c.lossy) << c.in;
  }
}

TEST(Join, SeparatorBetweenEveryTwoItems) {
  using V = std::vector<std::string>;
  EXPECT_EQ(join(V{}, ", "), "");
  EXPECT_EQ(join(V{"a"}, ", "), "a");
  EXPECT_EQ(join(V{"a", "b", "c"}, "; "), "a; b; c");
  EXPECT_EQ(join(V{"", "a", ""}, ", "), ", a, ");  // empty items keep their separators
}

TEST(WhiteSpace, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_ws("\t\xE3\x80\x80 x y\xC2\xA0\n"), "x y");  // ideographic space, NBSP
  EXPECT_EQ(trim_ws("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");       // zero width space is not white space
  EXPECT_EQ(trim_ws("\xE1\xA0\x8E"), "\xE1\xA0\x8E");         // U+180E is not white space
  EXPECT_TRUE(is_blank(" \xE2\x80\xA8\r\n"));
  EXPECT_FALSE(is_blank(" . "));
  EXPECT_TRUE(is_blank(""));
}

TEST(Numbers, FloatStyles) {
  struct Case {
    double v;
    const char* field;
    const char* json;
    const char* display;
  };
  const Case cases[] = {
      {1.0, "1.0", "1.0", "1"},
      {1.5, "1.5", "1.5", "1.5"},
      {-0.0, "-0.0", "-0.0", "0"},
      {1e15, "1000000000000000.0", "1000000000000000.0", "1000000000000000"},
      {1e16, "1e+16", "1e16", "10000000000000000"},
      {1.25e17, "1.25e+17", "1.25e17", "125000000000000000"},
      {1e-5, "0.00001", "0.00001", "0.00001"},
      {1e-7, "1e-7", "1e-7", "0.0000001"},
      {0.1, "0.1", "0.1", "0.1"},
      {-2.5, "-2.5", "-2.5", "-2.5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_double(c.v, FloatStyle::FieldText), c.field);
    EXPECT_EQ(format_double(c.v, FloatStyle::JsonFloat), c.json);
    EXPECT_EQ(format_double(c.v, FloatStyle::Display), c.display);
  }
  EXPECT_EQ(format_double(std::nan(""), FloatStyle::JsonFloat), "null");
  EXPECT_EQ(format_double(-1.0 / 0.0, FloatStyle::Display), "-inf");
}

TEST(Paths, LexicalRules) {
  struct Case {
    const char* p;
    std::optional<std::string> name, stem, ext;
  };
  const Case cases[] = {
      {"out/doc.md/", "doc.md", "doc", "md"},          {"x.", "x.", "x", ""},
      {".bashrc", ".bashrc", ".bashrc", std::nullopt}, {"a/..", std::nullopt, std::nullopt, std::nullopt},
      {"/", std::nullopt, std::nullopt, std::nullopt}, {"a/./b.tar.gz", "b.tar.gz", "b.tar", "gz"},
      {"", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file_name(c.p), c.name) << c.p;
    EXPECT_EQ(file_stem(c.p), c.stem) << c.p;
    EXPECT_EQ(extension(c.p), c.ext) << c.p;
  }
  EXPECT_TRUE(components_equal("a/./b/", "a/b"));
  EXPECT_FALSE(components_equal("/a/b", "a/b"));
  EXPECT_EQ(parent_of("doc.md"), Path("."));
  EXPECT_EQ(parent_of("/"), Path("."));
  EXPECT_EQ(parent_of("d/doc.md"), Path("d"));
  // the folder of the file a path names: trailing separators and "." do not count
  for (const char* p : {"out/doc.md", "out/doc.md/", "out/doc.md/.", "out//doc.md/./"})
    EXPECT_EQ(name_parent(p), Path("out")) << p;
  EXPECT_EQ(name_parent("doc.md/"), Path());
  EXPECT_EQ(name_parent("/doc.md"), Path("/"));
  for (const char* p : {"out/doc.md/", "out/doc.md/.", "/"}) EXPECT_TRUE(names_directory(p)) << p;
  for (const char* p : {"out/doc.md", "out/.md", "."}) EXPECT_FALSE(names_directory(p)) << p;
  EXPECT_EQ(display(Path("a\xFF")), "a\xEF\xBF\xBD");
}

}  // namespace
}  // namespace tevo_core

/*
 * Table-driven checks of the lexical path helpers, each failure printing its path, plus the rules
 * for comparing paths, finding parents and display text.
 */
#include "tevo_core/paths.h"

#include <gtest/gtest.h>

namespace tevo_core {
namespace {

TEST(Paths, LexicalRules) {
  struct Case {
    const char* p;
    std::optional<std::string> name, stem, ext;
  };
  // Each row holds a path and its expected file name, stem and extension; nullopt means none.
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
  // Inner "." and a trailing "/" vanish, but an absolute path never matches a relative one.
  EXPECT_TRUE(components_equal("a/./b/", "a/b"));
  EXPECT_FALSE(components_equal("/a/b", "a/b"));
  EXPECT_FALSE(components_equal("./a/b", "a/b"));  // template paths keep a leading "."
  for (const char* p : {"docs/a.md", "./docs/a.md", "docs//a.md", "docs/./a.md", ".//docs/a.md"})
    EXPECT_TRUE(same_document_path(p, "docs/a.md")) << p;
  // ".." is not resolved, so "docs/../docs/a.md" stays a different spelling.
  for (const char* p : {"/docs/a.md", "docs/b.md", "docs/../docs/a.md", "a.md"})
    EXPECT_FALSE(same_document_path(p, "docs/a.md")) << p;
  EXPECT_EQ(parent_of("doc.md"), Path("."));
  EXPECT_EQ(parent_of("/"), Path("."));
  EXPECT_EQ(parent_of("d/doc.md"), Path("d"));
  // the folder of the file a path names: trailing separators and "." do not count
  for (const char* p : {"out/doc.md", "out/doc.md/", "out/doc.md/.", "out//doc.md/./"})
    EXPECT_EQ(name_parent(p), Path("out")) << p;
  // A bare name has no folder part, so the empty path comes back rather than ".".
  EXPECT_EQ(name_parent("doc.md/"), Path());
  EXPECT_EQ(name_parent("/doc.md"), Path("/"));
  for (const char* p : {"out/doc.md/", "out/doc.md/.", "/"}) EXPECT_TRUE(names_directory(p)) << p;
  for (const char* p : {"out/doc.md", "out/.md", "."}) EXPECT_FALSE(names_directory(p)) << p;
  // The invalid byte becomes the three UTF-8 bytes of U+FFFD.
  EXPECT_EQ(display(Path("a\xFF")), "a\xEF\xBF\xBD");
}

}  // namespace
}  // namespace tevo_core

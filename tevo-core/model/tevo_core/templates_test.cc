/*
 * Tests template lookup, schema loading, body loading and rendering through their public
 * functions. Path resolution is checked against a table, with "D" as the templates directory.
 * Loading writes real files into a temporary directory and checks either the parsed values or the
 * outermost error message. Rendering uses schemas built in place to show the order of
 * substitution, how defaults apply and placeholders that form across a value's edges.
 */
#include "tevo_core/templates.h"

#include "testing/testing.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tevo_core {
namespace {

using tevo_testing::TempDir;
using tevo_testing::write_file;

TEST(ResolveTemplatePaths, BareNamesUseTheDirectoryOthersArePaths) {
  struct Case {
    std::string arg, name, schema, body;
  };
  // Each row gives the argument, the expected name, the schema path and the body path.
  const Case cases[] = {
      {"wo", "wo", "D/wo.toml", "D/wo.body.md"},
      {"t/wo", "wo", "t/wo.toml", "t/wo.body.md"},
      {"./wo", "wo", "./wo.toml", "./wo.body.md"},
      {"../wo", "wo", "../wo.toml", "../wo.body.md"},
      {"/abs/wo", "wo", "/abs/wo.toml", "/abs/wo.body.md"},
      {"t/wo.toml", "wo", "t/wo.toml", "t/wo.body.md"},
      {"wo.toml", "wo", "wo.toml", "wo.body.md"},
      {"t/a.b.toml", "a.b", "t/a.b.toml", "t/a.b.body.md"},
      {"wo.md", "wo", "wo.md", "wo.body.md"},
      {"x.", "x", "x.", "x.body.md"},
      {".hidden", ".hidden", "D/.hidden.toml", "D/.hidden.body.md"},
      {"", "", "D/.toml", "D/.body.md"},
      {"t/..", "doc", "t/..", "t/.."},
      // a trailing "/" is kept where the argument is used as written
      {"wo/", "wo/", "D/wo/.toml", "D/wo/.body.md"},
      {"t/wo/", "wo", "t/wo/.toml", "t/wo/.body.md"},
      {"wo.toml/", "wo", "wo.toml/", "wo.body.md/"},
      {"t.d/wo", "wo", "t.d/wo.toml", "t.d/wo.body.md"},
  };
  for (const auto& c : cases) {
    // "D" appears in the expected paths only for rows that resolve as bare names.
    auto r = resolve_template_paths("D", c.arg);
    EXPECT_EQ(r.name, c.name) << c.arg;
    EXPECT_EQ(r.schema_path.native(), c.schema) << c.arg;
    EXPECT_EQ(r.body_path.native(), c.body) << c.arg;
  }
}

TEST(LoadTemplateSchema, ReadsMetaAndFieldsInFileOrder) {
  TempDir dir;
  // The description, author and type keys are there to show that the loader ignores keys it does
  // not read.
  write_file(dir / "t.toml", R"(description = "ignored"
[meta]
template_name = "wo"
schema_version = "1.2"
author = "ignored"

[[fields]]
name = "title"
required = true

[[fields]]
name = "scope"
default = "none"
type = "ignored"

[[fields]]
name = "b"
required = true

[[fields]]
name = "scope"
default = "later"

[[fields]]
name = "title"

[[fields]]
name = "title"
required = true
)");
  auto s = load_template_schema(dir / "t.toml");
  ASSERT_TRUE(s) << s.error().chain();
  EXPECT_EQ(s->template_name, "wo");
  EXPECT_EQ(s->schema_version, "1.2");
  // title is declared required twice with an optional title between them, so the list keeps both
  // repeats in file order.
  EXPECT_EQ(s->required_fields, (std::vector<std::string>{"title", "b", "title"}));
  // scope's second default replaces its first, and the optional title, given no default, maps to
  // the empty text even though title is also required.
  EXPECT_EQ(s->optional_fields, (std::map<std::string, std::string>{{"scope", "later"}, {"title", ""}}));

  TemplateSchema copy = *s;  // a copy is deep: callers add their own optional fields to it
  copy.optional_fields["extra"] = "x";
  EXPECT_FALSE(s->optional_fields.contains("extra"));

  // Inline tables and an inline array must give the same result as section headers.
  write_file(dir / "inline.toml",
             "meta = { template_name = \"i\", schema_version = \"1\" }\n"
             "fields = [ { name = \"a\", required = true } ]\n");
  auto i = load_template_schema(dir / "inline.toml");
  ASSERT_TRUE(i) << i.error().chain();
  EXPECT_EQ(i->required_fields, std::vector<std::string>{"a"});

  write_file(dir / "meta_only.toml", "[meta]\ntemplate_name = \"m\"\nschema_version = \"1\"\n");
  auto m = load_template_schema(dir / "meta_only.toml");
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->required_fields.empty());
  EXPECT_TRUE(m->optional_fields.empty());
  // With no fields declared, render leaves a placeholder in place even when a variable for it is
  // supplied.
  EXPECT_EQ(render(*m, "${a} body", {{"a", "x"}}).value(), "${a} body");
}

TEST(LoadTemplateSchema, BadFilesFailWithTheirStep) {
  const std::string meta = "[meta]\ntemplate_name = \"t\"\nschema_version = \"1\"\n";
  struct Case {
    const char* what;
    std::string text;
    const char* context;
  };
  // Every problem after a successful read, from TOML syntax to field types, falls under the
  // parsing context; only text that cannot be read fails at the reading step.
  const Case cases[] = {
      {"not TOML", "[meta\n", "parsing template TOML"},
      {"key twice", meta + "schema_version = \"2\"\n", "parsing template TOML"},
      {"no meta", "[other]\nx = 1\n", "parsing template TOML"},
      {"meta as value", "meta = 3\n", "parsing template TOML"},
      {"no template_name", "[meta]\nschema_version = \"1\"\n", "parsing template TOML"},
      {"no schema_version", "[meta]\ntemplate_name = \"t\"\n", "parsing template TOML"},
      {"number version", "[meta]\ntemplate_name = \"t\"\nschema_version = 1\n", "parsing template TOML"},
      {"string required", meta + "[[fields]]\nname = \"a\"\nrequired = \"yes\"\n", "parsing template TOML"},
      {"number default", meta + "[[fields]]\nname = \"a\"\ndefault = 3\n", "parsing template TOML"},
      {"field without name", meta + "[[fields]]\nrequired = true\n", "parsing template TOML"},
      {"fields as table", meta + "[fields]\nname = \"a\"\n", "parsing template TOML"},
      {"field as string", "fields = [\"a\"]\n" + meta, "parsing template TOML"},
      {"not UTF-8", meta + "# \xff\n", "reading template schema"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    write_file(dir / "s.toml", c.text);
    auto s = load_template_schema(dir / "s.toml");
    ASSERT_FALSE(s) << c.what;
    EXPECT_EQ(s.error().outermost(), std::string(c.context) + " " + (dir / "s.toml").native()) << c.what;
    // Exactly two messages show that schema errors put no inner context of their own under the
    // step's context.
    EXPECT_EQ(s.error().msgs.size(), 2u) << c.what;
  }
  // A missing file and a directory both fail at the reading step.
  EXPECT_EQ(load_template_schema(dir / "missing.toml").error().outermost(),
            "reading template schema " + (dir / "missing.toml").native());
  EXPECT_EQ(load_template_schema(dir.path()).error().outermost(), "reading template schema " + dir.path().native());
  // A path holding a NUL byte fails as well.
  EXPECT_FALSE(load_template_schema(std::string("a\0b", 3)));
}

// Schemas that would take the TOML library to unreachable code, a failed assertion or a
// stack overflow fail as any other bad schema; one that is not a regular file fails to
// read at once.
TEST(LoadTemplateSchema, TomlTheLibraryCannotJudgeAndFifos) {
  std::string deep = "a";
  // A dotted key of 32000 parts, which nests tables that deep.
  for (int i = 1; i < 32000; ++i) deep += ".a";
  const std::string bad[] = {"\xD0\xA5", "x = 1 \xC3\xA9", "a\xE2\xB9\x80", "[~", "[${opt}]", deep + " = 1\n"};
  TempDir dir;
  // Each text only has to fail under the parsing context, whatever part rejects it.
  for (const auto& text : bad) {
    write_file(dir / "s.toml", text);
    auto s = load_template_schema(dir / "s.toml");
    ASSERT_FALSE(s) << text.substr(0, 20);
    EXPECT_EQ(s.error().outermost(), "parsing template TOML " + (dir / "s.toml").native());
  }
  // The FIFO has no writer, so the call returning at all shows it was refused without waiting for
  // one.
  ASSERT_EQ(::mkfifo((dir / "fifo.toml").c_str(), 0600), 0);
  EXPECT_EQ(load_template_schema(dir / "fifo.toml").error().outermost(),
            "reading template schema " + (dir / "fifo.toml").native());
  ASSERT_EQ(::mkfifo((dir / "fifo.body.md").c_str(), 0600), 0);
  EXPECT_EQ(load_body(dir / "fifo.body.md").error().outermost(),
            "reading template body " + (dir / "fifo.body.md").native());
}

TEST(LoadBody, ReturnsTheTextUnchangedOrFails) {
  TempDir dir;
  // The CRLF and the trailing blank line must come back byte for byte.
  write_file(dir / "b.md", "line\r\n${x}\n\n");
  EXPECT_EQ(*load_body(dir / "b.md"), "line\r\n${x}\n\n");
  write_file(dir / "bad.md", "\xc0\x80");
  // Text that fails the reader's check is reported at the reading step.
  EXPECT_EQ(load_body(dir / "bad.md").error().outermost(), "reading template body " + (dir / "bad.md").native());
  EXPECT_EQ(load_body(dir.path()).error().outermost(), "reading template body " + dir.path().native());
}

// With a = "x ${b}", order ab replaces ${a} and then the ${b} it brought in, while order ba
// replaces b before it appears and leaves ${b}.
TEST(Render, SubstitutesDeclaredFieldsInOrder) {
  TemplateSchema ab{"t", "1", {"a", "b"}, {}};
  TemplateSchema ba{"t", "1", {"b", "a"}, {}};
  const std::map<std::string, std::string> vars{{"a", "x ${b}"}, {"b", "y"}};
  EXPECT_EQ(render(ab, "${a}", vars).value(), "x y");
  EXPECT_EQ(render(ba, "${a}", vars).value(), "x ${b}");

  // req is both required and optional, so its default applies when no variable is given; opt's
  // default is the empty text.
  TemplateSchema s{"t", "1", {"title", "req"}, {{"opt", ""}, {"def", "D"}, {"req", "fallback"}}};
  struct Case {
    std::string body;
    std::map<std::string, std::string> vars;
    std::string out;
  };
  // The last two rows form ${def} across an inserted value's right or left edge, and the later def
  // step then replaces it.
  const Case cases[] = {
      {"${title} and ${title}", {{"title", "T"}}, "T and T"},
      {"[${opt}]", {}, "[]"},  // default is the empty text
      {"${def}/${def}", {}, "D/D"},
      {"${def}", {{"def", "V"}}, "V"},  // a variable wins over the default
      {"${title}", {}, "${title}"},     // required without value stays
      {"${req}", {}, "fallback"},       // unless also declared optional
      {"${undeclared} ${title}", {{"undeclared", "u"}, {"title", "T"}}, "${undeclared} T"},
      {"${ title } $title ${Title}", {{"title", "T"}}, "${ title } $title ${Title}"},
      {"${title}", {{"title", "${title}${title}"}}, "${title}${title}"},  // inserted once
      {"${${title}}", {{"title", "x"}}, "${x}"},
      {"${title}", {{"title", "${def}"}}, "D"},                       // a later field's placeholder is replaced
      {"${def}", {{"def", "${title}"}, {"title", "T"}}, "${title}"},  // an earlier one's is not
      {"no placeholder", {{"title", "T"}}, "no placeholder"},
      {"${title}{def}", {{"title", "$"}}, "D"},  // formed at the value's right edge
      {"$${title}def}", {{"title", "{"}}, "D"},  // and at its left edge
  };
  for (const auto& c : cases) EXPECT_EQ(render(s, c.body, c.vars).value(), c.out) << c.body;
}

}  // namespace
}  // namespace tevo_core

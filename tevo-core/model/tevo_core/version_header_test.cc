#include "tevo_core/version_header.h"

#include <gtest/gtest.h>

namespace tevo_core {
namespace {

const std::string H = "<!-- schema_version: 2.0 | tool_version: 0.1.0 -->";

TEST(VersionHeader, Upsert) {
  const std::pair<std::string, std::string> cases[] = {
      {"", H},
      {"# Title\nbody\n", H + "\n\n# Title\nbody\n"},
      {"short", H + "\n\nshort"},
      // an older header is replaced; the blank line below it stays
      {"<!-- schema_version: 1.0 | tool_version: 0.0.1 -->\n\n# T\n", H + "\n\n# T\n"},
      {"<!-- schema_version: 1.0 | tool_version: 0.0.1 -->\r\n# T", H + "\n# T"},
      {"<!-- schema_version: 1.0 | tool_version: 0.0.1 -->", H},
      // the line need not end with "-->"; two blanks after the colon still make a header
      {"<!-- schema_version: x tool_version:\nrest", H + "\nrest"},
      {"<!-- schema_version:  1.0 | tool_version: 0.0.1 -->\nrest", H + "\nrest"},
      // not headers: no "tool_version:", a blank in front, no blank after the colon
      {"<!-- schema_version: 1.0 -->\nrest", H + "\n\n<!-- schema_version: 1.0 -->\nrest"},
      {" <!-- schema_version: 1.0 | tool_version: 0 -->\nx",
       H + "\n\n <!-- schema_version: 1.0 | tool_version: 0 -->\nx"},
      {"<!-- schema_version:1.0 | tool_version: 0 -->", H + "\n\n<!-- schema_version:1.0 | tool_version: 0 -->"},
      {"<!-- schema_version: ", H + "\n\n<!-- schema_version: "},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(upsert_markdown_version_header(in, "2.0", "0.1.0"), want) << in;
}

TEST(VersionHeader, IsIdempotent) {
  for (std::string doc : {"", "# T", "# T\n", "\n", "a\n\nb\n"}) {
    const std::string once = upsert_markdown_version_header(doc, "1", "0.1.0");
    EXPECT_EQ(upsert_markdown_version_header(once, "1", "0.1.0"), once) << doc;
  }
}

TEST(VersionHeader, VersionsAreInsertedUnchanged) {
  EXPECT_EQ(upsert_markdown_version_header("", "a -->|b", ""), "<!-- schema_version: a -->|b | tool_version:  -->");
}

}  // namespace
}  // namespace tevo_core

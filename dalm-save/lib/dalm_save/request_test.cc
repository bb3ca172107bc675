/*
 * Tests load_request on a file written to a temporary folder: one valid request is read back, and
 * each broken text must fail with a single message. That message starts with the read or parse
 * prefix and the path as given, and contains the cause.
 */
#include "dalm_save/request.h"

#include "testing/testing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dalm_save {
namespace {

using tevo_testing::TempDir;
using tevo_testing::write_file;

// A minimal valid request; the error cases append to it or splice into it.
const std::string kValid =
    R"({"mode":"structured","doc_type":"note","title":"T","output_path":"d.md","template":"note",)"
    R"("provenance":{"agent_id":"a","session_id":"s"},"intent":{"save_mode":"create","terminal_kind":"done"}})";

TEST(LoadRequest, ReadsAValidRequest) {
  TempDir dir;
  write_file(dir / "r.json", kValid);
  auto r = load_request(dir / "r.json");
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(r->output_path, "d.md");
  EXPECT_EQ(r->intent.terminal_kind, tevo_core::TerminalKind::Done);
}

TEST(LoadRequest, ErrorsNameThePathAsGivenAndTheCause) {
  TempDir dir;
  // Brackets nested 127 levels deep, placed as a field value; that case checks only the parse
  // prefix.
  const std::string deep = std::string(127, '[') + std::string(127, ']');
  struct Case {
    std::string name, text, error_start, error_part;
  };
  std::string with_nul = kValid;
  // Swaps the path for one with an escaped NUL, so the JSON stays valid but the path is rejected.
  with_nul.replace(with_nul.find("d.md"), 4, "d\\u0000.md");
  const std::vector<Case> cases = {
      {"not json", "{", "failed to parse request '", ""},
      {"trailing", kValid + "x", "failed to parse request '", ""},
      {"NUL after", kValid + std::string("\0x", 2), "failed to parse request '", "trailing characters"},
      {"not utf-8", "{\"mode\":\"\xc3\"}", "failed to read request '", "stream did not contain valid UTF-8"},
      {"deep", kValid.substr(0, kValid.size() - 1) + ",\"fields\":{\"x\":" + deep + "}}", "failed to parse request '",
       ""},
      {"missing key", "{\"mode\":\"structured\"}", "failed to parse request '", "missing field `doc_type`"},
      {"repeat", "{\"mode\":\"structured\",\"mode\":\"structured\"}", "failed to parse request '",
       "duplicate field `mode`"},
      {"nul", with_nul, "failed to parse request '", "expected a path without NUL bytes"},
  };
  for (const auto& c : cases) {
    write_file(dir / "r.json", c.text);
    auto r = load_request(dir / "r.json");
    ASSERT_FALSE(r) << c.name;
    // One message, not a chain: the load wraps the cause into its own text.
    EXPECT_EQ(r.error().msgs.size(), 1u) << c.name;
    const std::string& e = r.error().outermost();
    // rfind at position 0 checks that the message starts with the prefix and path.
    EXPECT_EQ(e.rfind(c.error_start + (dir / "r.json").string() + "': ", 0), 0u) << c.name << ": " << e;
    EXPECT_NE(e.find(c.error_part), std::string::npos) << c.name << ": " << e;
  }
  // A relative path that does not exist shows up verbatim, followed by the system's text.
  auto missing = load_request("no/such.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().outermost(), "failed to read request 'no/such.json': No such file or directory");
}

}  // namespace
}  // namespace dalm_save

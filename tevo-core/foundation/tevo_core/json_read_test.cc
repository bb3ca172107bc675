#include "tevo_core/json_read.h"

#include "testing/testing.h"
#include "tevo_core/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tevo_core {

// A small record with every kind of presence, nested in itself through a list.
struct Probe {
  std::uint64_t n = 0;
  std::optional<std::string> label;
  std::vector<Probe> children;
  std::map<std::string, std::string> tags;
  bool operator==(const Probe&) const = default;
};

namespace json_read {
template <>
struct Record<Probe> {
  static constexpr std::string_view name = "struct Probe";
  static constexpr Field<Probe> fields[] = {
      required<&Probe::n>("n"),
      optional<&Probe::label>("label"),
      defaulted<&Probe::children>("children"),
      defaulted<&Probe::tags>("tags"),
  };
};
}  // namespace json_read

namespace {

Result<Probe> read_probe(std::string_view text, int depth = json_read::kDefaultMaxDepth) {
  return json_read::read_json<Probe>(text, depth);
}

std::string error_of(const Result<Probe>& r) { return r ? "(read)" : r.error().outermost(); }

std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonRead, RecordPresenceAndNesting) {
  auto r = read_probe(R"({"children":[{"n":2,"label":null},{"n":3,"tags":{"a":"1","a":"2"}}],"n":1,
                          "extra":{"deep":[1,{"x":null}]},"label":"top"})");
  ASSERT_TRUE(r) << r.error().outermost();
  Probe want{1, "top", {Probe{2, std::nullopt, {}, {}}, Probe{3, std::nullopt, {}, {{"a", "2"}}}}, {}};
  EXPECT_EQ(*r, want);
}

TEST(JsonRead, RecordErrorsNameTheKeyAndThePosition) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"({"n":1,"n":1})", "duplicate field `n` at line 1 column 10"},
      // the repeat is caught before its (malformed) value is read
      {R"({"n":1,"n":tru})", "duplicate field `n` at line 1 column 10"},
      {"{\n  \"label\": \"x\"\n}", "missing field `n` at line 3 column 1"},
      {R"({"n":"1"})", "invalid type: string \"1\", expected u64 at line 1 column 8"},
      {R"({"n":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 7"},
      {R"({"n":-0})", "invalid type: floating point `-0.0`, expected u64 at line 1 column 7"},
      {R"({"n":1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 8"},
      {R"({"n":1,"label":5})", "invalid type: integer `5`, expected a string at line 1 column 16"},
      {R"({"n":1,"children":null})", "invalid type: null, expected a sequence at line 1 column 22"},
      {R"({"n":1,"children":[7]})", "invalid type: integer `7`, expected struct Probe at line 1 column 20"},
      {R"({"n":1,"tags":{"a":true}})", "invalid type: boolean `true`, expected a string at line 1 column 23"},
      {R"([1])", "invalid type: sequence, expected struct Probe at line 1 column 1"},
      {R"({"n":1} x)", "trailing characters at line 1 column 9"},
      {"\xEF\xBB\xBF{\"n\":1}", "expected value at line 1 column 1"},
      {R"({"n":1e400})", "number out of range at line 1 column 10"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(read_probe(c.text)), c.error) << c.text;
}

// Running out of memory has a cause of its own, so that a caller never takes a text it
// could not read for one that is not JSON: a 32 MB member the reader skips, parsed in a
// child whose address space leaves 8 MB above what it holds, fails so; a text that is not
// JSON keeps the cause of any other failure.
TEST(JsonRead, RunningOutOfMemoryIsToldFromATextThatIsNotJson) {
  if (auto why = tevo_testing::memory_limit_unusable(); !why.empty()) GTEST_SKIP() << why;
  const auto bad = read_json_value("{\"a\": ");
  ASSERT_FALSE(bad);
  EXPECT_FALSE(is_out_of_memory(bad.error()));

  const std::string text = "{\"skipped\": \"" + std::string(32u << 20, 's') + "\", \"n\": 1}";
  const pid_t pid = ::fork();
  if (pid == 0) {  // exit status 0: the cause and its text; 1: it read; 2: another failure
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t held = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
    const rlimit limit{held + (8u << 20), RLIM_INFINITY};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
    const auto r = read_probe(text);
    ::_exit(r ? 1 : is_out_of_memory(r.error()) && r.error().outermost() == "Cannot allocate memory" ? 0 : 2);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(JsonRead, WhiteSpaceAroundTheValueOnly) {
  EXPECT_TRUE(read_probe(" \t\r\n{\"n\":1} \n"));
  EXPECT_FALSE(read_probe("{\"n\":1}\f"));
  EXPECT_FALSE(read_probe(""));
}

TEST(JsonRead, NulBytesAndNumbersTooLargeForADouble) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    const char* error;  // nullptr: reads, with n == 1
  };
  const std::string digits400(400, '9');
  const Case cases[] = {
      // the parser alone would end the text at the NUL and take the value before it
      {"{\"n\":1}\0garbage"s, "trailing characters at line 1 column 7"},
      {"{\"n\":1} \0 "s, "trailing characters at line 1 column 8"},
      {"{\"n\": \0 1}"s, "NUL byte outside a string at line 1 column 7"},
      {"\0"s, "NUL byte outside a string at line 1 column 1"},
      {"{\"n\":1,\"label\":\"a\0b\"}"s,
       "syntax error while parsing value - invalid string: control character U+0000 (NUL) must be escaped to \\u0000; "
       "last read: '\"a<U+0000>' at line 1 column 18"},
      // a number no double holds: skipped with a skipped value, an error where it is read
      {R"({"n":1,"skip":1e400})", nullptr},
      {R"({"skip":[-1E+999,{"x":[)" + digits400 + R"(]}],"n":1})", nullptr},
      {R"({"n":1e400})", "number out of range at line 1 column 10"},
      {R"({"n":1,"tags":{"a":-1e400}})", "number out of range at line 1 column 25"},
      {R"({"n":1,"label":"1e400"})", nullptr},
      {R"({"n":1} 1e400)", "trailing characters at line 1 column 9"},
  };
  for (const auto& c : cases) {
    auto r = read_probe(c.text);
    if (!c.error) {
      ASSERT_TRUE(r) << c.text << ": " << r.error().outermost();
      EXPECT_EQ(r->n, 1u);
    } else {
      EXPECT_EQ(error_of(r), c.error) << c.text;
    }
  }
  // a generic value holds every number it reads
  EXPECT_EQ(read_json_value(R"({"a":[1,1e400]})").error().outermost(), "number out of range at line 1 column 13");
  EXPECT_FALSE(read_json_value("[1]\0"s));
}

TEST(JsonRead, SyntaxErrorTextsStayValidUtf8) {
  auto r = read_json_value("[\"a\xFF\"]");
  ASSERT_FALSE(r);
  EXPECT_TRUE(valid_utf8(r.error().outermost())) << r.error().outermost();
  EXPECT_TRUE(r.error().outermost().ends_with(" at line 1 column 4")) << r.error().outermost();
}

TEST(JsonRead, DepthCountsReadValuesOnly) {
  // the record is level 1, `children` level 2, each child record one more
  EXPECT_TRUE(read_probe(R"({"n":1,"children":[{"n":2}]})", 3));
  EXPECT_EQ(error_of(read_probe(R"({"n":1,"children":[{"n":2}]})", 2)), "recursion limit exceeded at line 1 column 20");
  // a skipped value is not held to the limit
  EXPECT_TRUE(read_probe(R"({"n":1,"skip":)" + nested_arrays(5000) + "}", 1));

  EXPECT_TRUE(read_json_value(nested_arrays(128)));
  EXPECT_EQ(read_json_value(nested_arrays(129)).error().outermost(), "recursion limit exceeded at line 1 column 129");
  EXPECT_TRUE(read_json_value(nested_arrays(127), 127));
  EXPECT_FALSE(read_json_value(nested_arrays(128), 127));
}

TEST(JsonRead, GenericValuesKeepNumberFormsAndTheLastRepeat) {
  auto r = read_json_value(
      R"({"u":18446744073709551615,"big":18446744073709551616,"neg":-9223372036854775808,"below":-9223372036854775809,
          "mz":-0,"z":0,"f":2.50,"k":1,"k":{"x":[true,null,"s"]}})");
  ASSERT_TRUE(r) << r.error().outermost();
  const Json& j = *r;
  EXPECT_TRUE(j["u"].is_number_unsigned());
  EXPECT_EQ(j["u"].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_TRUE(j["big"].is_number_float());
  EXPECT_TRUE(j["neg"].is_number_integer());
  EXPECT_EQ(j["neg"].get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
  EXPECT_TRUE(j["below"].is_number_float());
  ASSERT_TRUE(j["mz"].is_number_float());
  EXPECT_TRUE(std::signbit(j["mz"].get<double>()));
  EXPECT_TRUE(j["z"].is_number_unsigned());
  EXPECT_EQ(j["f"].get<double>(), 2.5);
  EXPECT_EQ(j["k"], Json::parse(R"({"x":[true,null,"s"]})"));
}

}  // namespace
}  // namespace tevo_core

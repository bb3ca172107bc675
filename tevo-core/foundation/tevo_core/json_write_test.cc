/*
 * Checks write_json's exact compact and pretty texts for a table of values. The table covers
 * escapes, float forms, integers and nesting. It then checks that ordered objects keep insertion
 * order, and that invalid UTF-8 fails in a bare string, an array element and an object key.
 */
#include "tevo_core/json_write.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace tevo_core {
namespace {

// Values to their compact and pretty texts: the escapes, the float forms and the
// layout the outcomes, receipts and log lines share.
TEST(JsonWrite, EscapesFloatFormsAndLayout) {
  // Each case gives the value with its expected compact and pretty texts; `what` labels a failing
  // case.
  const struct {
    const char* what;
    Json value;
    const char* compact;
    const char* pretty;
  } cases[] = {
      {"the short escapes", "\"\\\b\t\n\f\r", R"("\"\\\b\t\n\f\r")", R"("\"\\\b\t\n\f\r")"},
      {"other controls as \\u00xx", std::string("\x01\x1f\x00x", 4), R"("\u0001\u001f\u0000x")",
       R"("\u0001\u001f\u0000x")"},
      {"non-ASCII and DEL unescaped", "\xED\x95\x9C \x7F /", "\"\xED\x95\x9C \x7F /\"", "\"\xED\x95\x9C \x7F /\""},
      {"a whole float keeps .0", 1.0, "1.0", "1.0"},
      {"fixed up to 1e15", 1e15, "1000000000000000.0", "1000000000000000.0"},
      {"an exponent past it, without +", 1e16, "1e16", "1e16"},
      {"small fractions fixed down to 1e-5", 0.00001, "0.00001", "0.00001"},
      {"below, an exponent", 1e-7, "1e-7", "1e-7"},
      {"the shortest round trip", 0.1 + 0.2, "0.30000000000000004", "0.30000000000000004"},
      {"negative zero", -0.0, "-0.0", "-0.0"},
      {"not finite: null", std::numeric_limits<double>::infinity(), "null", "null"},
      {"integers as they are", Json::array({-1, 18446744073709551615ull}), "[-1,18446744073709551615]",
       "[\n  -1,\n  18446744073709551615\n]"},
      {"empty containers", Json{{"a", Json::array()}, {"b", Json::object()}}, R"({"a":[],"b":{}})",
       "{\n  \"a\": [],\n  \"b\": {}\n}"},
      {"keys in byte order, nested", Json{{"z", Json{{"b", 1}, {"a", nullptr}}}, {"A", true}},
       R"({"A":true,"z":{"a":null,"b":1}})", "{\n  \"A\": true,\n  \"z\": {\n    \"a\": null,\n    \"b\": 1\n  }\n}"},
  };
  // Both layouts are checked for every case; a scalar's pretty text equals its compact text.
  for (const auto& c : cases) {
    auto compact = write_json(c.value, false);
    ASSERT_TRUE(compact) << c.what;
    EXPECT_EQ(*compact, c.compact) << c.what;
    auto pretty = write_json(c.value, true);
    ASSERT_TRUE(pretty) << c.what;
    EXPECT_EQ(*pretty, c.pretty) << c.what;
  }
  // declared order stays for ordered objects
  OrderedJson ordered = OrderedJson::object();
  ordered["z"] = 1;
  ordered["a"] = 2;
  // z before a here, where Json would sort the keys as a, z.
  EXPECT_EQ(write_json(ordered, false).value(), R"({"z":1,"a":2})");
}

TEST(JsonWrite, InvalidUtf8InAKeyOrAValueIsAnError) {
  // The cases are a bare string, an array element and an object key, each holding invalid UTF-8.
  for (const Json& v : {Json("\xC0\x80"), Json::array({"ok", "\xFF"}), Json{{"\xED\xA0\x80", 1}}}) {
    auto r = write_json(v, true);
    // dump uses the replace handler so the failure message can show the value without dump itself
    // throwing on the bad bytes.
    ASSERT_FALSE(r) << v.dump(-1, ' ', false, Json::error_handler_t::replace);
    EXPECT_EQ(r.error().outermost(), "invalid UTF-8 in JSON string");
  }
}

}  // namespace
}  // namespace tevo_core

/*
 * Tests the save request reader on JSON built from one base request, then the struct's checks, id
 * resolution and field-to-text conversion. Most read cases patch kBase with `with`, which swaps
 * the first match of a snippet, and compare the reader's message, stripped of its position by
 * `cause`, with the expected text.
 */
#include "tevo_core/save_request.h"

#include <gtest/gtest.h>

namespace tevo_core {
namespace {

// Holds only the required keys plus a template, so a request read from it also passes validate;
// the snippets the tests replace each occur once here.
constexpr std::string_view kBase =
    R"({"mode":"structured","doc_type":"work_order","title":"T","output_path":"out/WO-001.md",)"
    R"("template":"work_order","provenance":{"agent_id":"agent-a","session_id":"0123456789"},)"
    R"("intent":{"save_mode":"create","terminal_kind":"none"}})";

// The base request with the first `from` replaced by `to`.
std::string with(std::string_view from, std::string_view to) {
  std::string s(kBase);
  auto at = s.find(from);
  // A missing snippet fails the test but still returns the unchanged base, so that case then runs
  // on kBase.
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// The reader's message without its position.
std::string cause(const Result<ArtifactSaveRequest>& r) {
  if (r) return "(read)";
  std::string msg = r.error().outermost();
  // Everything from the last " at line " on is cut; a successful read maps to "(read)", which
  // matches no expected error.
  return msg.substr(0, msg.rfind(" at line "));
}

TEST(SaveRequestRead, FullRequest) {
  // Sets every key, null in two optional ones, an empty slot name and an array field; reading
  // accepts the array, and only fields_as_strings rejects it.
  auto r = read_save_request(R"({
    "mode": "raw_markdown", "doc_type": "report", "title": "Weekly", "output_path": "docs/r.md",
    "artifact_id": "R-1", "template": null, "raw_markdown": "# Hi\n",
    "fields": {"a": 1, "b": [1, 2]}, "slots": {"": "empty name", "s": "v"},
    "provenance": {"agent_id": "a", "session_id": "s", "thread_root_id": "t", "task_id": "k",
                   "source_artifacts": ["P-1", "P-2"]},
    "intent": {"save_mode": "update", "terminal_kind": "escalation", "summary": "sum",
               "blocker_reason": null, "decision_needed": "d", "target": "x"},
    "constraints": {"allow_overwrite": true, "dry_run": false}
  })");
  ASSERT_TRUE(r) << r.error().outermost();
  ArtifactSaveRequest want;
  want.mode = ArtifactSaveMode::RawMarkdown;
  want.doc_type = "report";
  want.title = "Weekly";
  want.output_path = "docs/r.md";
  want.artifact_id = "R-1";
  want.raw_markdown = "# Hi\n";
  want.fields = {{"a", Json(1u)}, {"b", Json::array({1u, 2u})}};
  want.slots = {{"", "empty name"}, {"s", "v"}};
  want.provenance = {"a", "s", "t", "k", {"P-1", "P-2"}};
  // The braced values follow ArtifactIntent's member order: save_mode, terminal_kind, summary,
  // blocker_reason, decision_needed, target.
  want.intent = {SaveOperation::Update, TerminalKind::Escalation, "sum", std::nullopt, "d", "x"};
  want.constraints = {true, false};
  EXPECT_EQ(*r, want);
}

TEST(SaveRequestRead, KeyOrderAndUnknownKeysDoNotMatter) {
  auto base = read_save_request(kBase);
  ASSERT_TRUE(base) << base.error().outermost();
  EXPECT_FALSE(base->artifact_id);
  EXPECT_TRUE(base->fields.empty());
  // Absent constraints leave both switches false.
  EXPECT_EQ(base->constraints, ArtifactConstraints{});

  // Keys come in another order, and the unknown keys "extra", "more", "unknown" and "x" are
  // skipped whatever they hold, even a repeated "mode" inside "extra". Whitespace after the
  // closing brace is allowed too.
  auto shuffled = read_save_request(
      R"({"intent":{"x":[{"y":{}}],"terminal_kind":"none","save_mode":"create"},"extra":{"mode":1,"mode":2},)"
      R"("provenance":{"session_id":"0123456789","agent_id":"agent-a","more":null},"template":"work_order",)"
      R"("output_path":"out/WO-001.md","title":"T","doc_type":"work_order","mode":"structured",)"
      R"("constraints":{"unknown":true}} )");
  ASSERT_TRUE(shuffled) << shuffled.error().outermost();
  EXPECT_EQ(*shuffled, *base);

  // An explicit null in an optional key reads the same as the key being absent.
  auto nulls = read_save_request(
      with(R"("template":"work_order",)", R"("template":"work_order","artifact_id":null,"raw_markdown":null,)"));
  ASSERT_TRUE(nulls);
  EXPECT_FALSE(nulls->artifact_id);
  EXPECT_FALSE(nulls->raw_markdown);
}

// In the map-valued keys a repeated entry overwrites the earlier one, unlike a repeated struct
// key, which fails with "duplicate field" in Errors.
TEST(SaveRequestRead, RepeatsInsideFieldsAndSlotsKeepTheLastValue) {
  auto r = read_save_request(with(R"("template":"work_order",)",
                                  R"("template":"work_order","fields":{"k":1,"k":"two"},"slots":{"s":"a","s":"b"},)"));
  ASSERT_TRUE(r) << r.error().outermost();
  EXPECT_EQ(r->fields.at("k"), Json("two"));
  EXPECT_EQ(r->slots.at("s"), "b");
}

TEST(SaveRequestRead, Errors) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Each case expects the first error only. A type error is raised as the value is read, so
  // doc_type 3 is reported before the missing title. With title, provenance and template all
  // absent, title is named because it comes first in the field table. A path with a NUL byte and a
  // number beyond double range are refused as well.
  const Case cases[] = {
      {with(R"("doc_type")", R"("mode":"structured","doc_type")"), "duplicate field `mode`"},
      {with(R"("title":"T",)", ""), "missing field `title`"},  // reported at the close
      {R"({"mode":"structured","doc_type":"d","output_path":"x","intent":{"save_mode":"create","terminal_kind":"done"}})",
       "missing field `title`"},
      {with(R"("provenance":{"agent_id":"agent-a","session_id":"0123456789"},)", ""), "missing field `provenance`"},
      {R"({"mode":"structured","doc_type":3,"output_path":"x"})", "invalid type: integer `3`, expected a string"},
      {R"({"mode":"structured"})", "missing field `doc_type`"},
      {with(R"("title":"T")", R"("title":null)"), "invalid type: null, expected a string"},
      {with(R"("mode":"structured")", R"("mode":"Structured")"),
       "unknown variant `Structured`, expected `structured` or `raw_markdown`"},
      {with(R"("mode":"structured")", R"("mode":null)"), "invalid type: null, expected enum ArtifactSaveMode"},
      {with(R"("save_mode":"create")", R"("save_mode":"delete")"),
       "unknown variant `delete`, expected `create` or `update`"},
      {with(R"("terminal_kind":"none")", R"("terminal_kind":"Done")"),
       "unknown variant `Done`, expected one of `none`, `done`, `blocked`, `escalation`"},
      {with(R"("template":"work_order",)", R"("fields":null,)"), "invalid type: null, expected a map"},
      {with(R"("template":"work_order",)", R"("slots":null,)"), "invalid type: null, expected a map"},
      {with(R"("template":"work_order",)", R"("slots":{"s":1},)"), "invalid type: integer `1`, expected a string"},
      {with(R"("template":"work_order",)", R"("constraints":null,)"),
       "invalid type: null, expected struct ArtifactConstraints"},
      {with(R"("template":"work_order",)", R"("constraints":{"dry_run":1},)"),
       "invalid type: integer `1`, expected a boolean"},
      {with(R"("template":"work_order",)", R"("constraints":{"dry_run":"true"},)"),
       "invalid type: string \"true\", expected a boolean"},
      {with(R"("session_id":"0123456789")", R"("session_id":"0123456789","source_artifacts":null)"),
       "invalid type: null, expected a sequence"},
      {with(R"(,"session_id":"0123456789")", ""), "missing field `session_id`"},
      {with(R"(,"terminal_kind":"none")", ""), "missing field `terminal_kind`"},
      {with(R"({"agent_id":"agent-a","session_id":"0123456789"})", R"("agent")"),
       "invalid type: string \"agent\", expected struct ProvenanceRef"},
      {with(R"({"save_mode":"create","terminal_kind":"none"})", "[]"),
       "invalid type: sequence, expected struct ArtifactIntent"},
      {"[]", "invalid type: sequence, expected struct ArtifactSaveRequest"},
      {std::string(kBase) + " {}", "trailing characters"},
      {with(R"("out/WO-001.md")", R"("out/WO\u0000.md")"),
       R"(invalid value: string "out/WO\u0000.md", expected a path without NUL bytes)"},
      {with(R"("template":"work_order",)", R"("fields":{"n":1e400},)"), "number out of range"},
  };
  // The request text is printed beside a failing case.
  for (const auto& c : cases) EXPECT_EQ(cause(read_save_request(c.text)), c.error) << c.text;
}

TEST(SaveRequestRead, NestingDepthLimitIs127) {
  // the request is level 1 and `fields` level 2, so a field value may nest 125 arrays deep
  auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  // The request is level 1 and fields level 2, so 125 arrays reach 2 + 125 = 127, the limit, while
  // 126 reach 128 and fail.
  EXPECT_TRUE(read_save_request(
      with(R"("template":"work_order",)", R"("template":"work_order","fields":{"deep":)" + nested(125) + "},")));
  EXPECT_EQ(cause(read_save_request(with(R"("template":"work_order",)",
                                         R"("template":"work_order","fields":{"deep":)" + nested(126) + "},"))),
            "recursion limit exceeded");
  // an unknown key's value is only skipped
  EXPECT_TRUE(read_save_request(
      with(R"("template":"work_order",)", R"("template":"work_order","skipped":)" + nested(1000) + ",")));
}

// make sets only the four members validate reads; the rest keep their defaults.
TEST(SaveRequest, Validate) {
  auto make = [](ArtifactSaveMode mode, const char* out, std::optional<std::string> tmpl,
                 std::optional<std::string> raw) {
    ArtifactSaveRequest r;
    r.mode = mode;
    r.output_path = out;
    r.template_ = std::move(tmpl);
    r.raw_markdown = std::move(raw);
    return r;
  };
  using K = ArtifactError::Kind;
  using M = ArtifactSaveMode;
  struct Case {
    ArtifactSaveRequest req;
    std::optional<K> error;
  };
  // Cases: a one-space path passes because only emptiness is checked; a template of spaces and
  // tabs counts as missing; in the raw case a present template does not help, and the non-ASCII
  // body there is blank to is_blank, so it fails like an absent one.
  const Case cases[] = {
      {make(M::Structured, "", std::nullopt, std::nullopt), K::MissingOutputPath},
      {make(M::Structured, " ", "t", std::nullopt), std::nullopt},
      {make(M::Structured, "x.md", " \t ", std::nullopt), K::MissingTemplate},
      {make(M::Structured, "x.md", std::nullopt, "# text"), K::MissingTemplate},
      {make(M::Structured, "x.md", "t", std::nullopt), std::nullopt},
      {make(M::RawMarkdown, "x.md", std::nullopt, "# text"), std::nullopt},
      {make(M::RawMarkdown, "x.md", "t", "\xC2\xA0"), K::MissingRawMarkdown},
      {make(M::RawMarkdown, "x.md", "t", std::nullopt), K::MissingRawMarkdown},
  };
  for (const auto& c : cases) {
    auto v = c.req.validate();
    if (c.error) {
      // ASSERT ends the whole test at the first case that passes unexpectedly.
      ASSERT_FALSE(v) << c.req.output_path;
      EXPECT_EQ(v.error().kind, *c.error);
    } else {
      EXPECT_TRUE(v) << v.error().text();
    }
  }
  EXPECT_EQ((ArtifactError{K::MissingOutputPath, ""}.text()), "missing output_path");
  EXPECT_EQ((ArtifactError{K::MissingTemplate, ""}.text()), "missing template for structured save");
  EXPECT_EQ((ArtifactError{K::MissingRawMarkdown, ""}.text()), "missing raw_markdown for raw_markdown save");
  EXPECT_EQ((ArtifactError{K::NonScalarField, "a b"}.text()),
            "field 'a b' must be a scalar string/number/boolean/null");
}

TEST(SaveRequest, ResolvedArtifactId) {
  struct Case {
    std::optional<std::string> id;
    const char* path;
    const char* want;
  };
  // Cases: a present id comes back unchanged even when it is empty. The stem drops only the last
  // extension ("a.tar.gz" gives "a.tar"), keeps a leading dot (".env"), and looks past a trailing
  // "/" or "/." ("out/" gives "out"). "/", "out/..", an empty path and a non-UTF-8 stem fall back
  // to "artifact".
  const Case cases[] = {
      {"", "out/WO-001.md", ""},
      {" ", "x.md", " "},
      {std::nullopt, "out/WO-001.md", "WO-001"},
      {std::nullopt, "out/", "out"},
      {std::nullopt, "out/doc.md/.", "doc"},
      {std::nullopt, "a.tar.gz", "a.tar"},
      {std::nullopt, "notes.", "notes"},
      {std::nullopt, ".env", ".env"},
      {std::nullopt, "README", "README"},
      {std::nullopt, "/", "artifact"},
      {std::nullopt, "out/..", "artifact"},
      {std::nullopt, "", "artifact"},
      {std::nullopt, "out/\xFF.md", "artifact"},
  };
  for (const auto& c : cases) {
    ArtifactSaveRequest r;
    r.artifact_id = c.id;
    r.output_path = c.path;
    EXPECT_EQ(r.resolved_artifact_id(), c.want) << c.path;
  }
}

TEST(SaveRequest, FieldsAsStrings) {
  // Each value goes through the full reader, so its number kind is the one the reader gives:
  // 18446744073709551615 stays unsigned, one more becomes a double, and "-0" comes out as a float
  // with its sign. Whole floats keep ".0" up to 1e15, and the exponent form starts at 1e16 and
  // below 0.00001.
  const std::pair<const char*, const char*> cases[] = {
      {"null", ""},
      {"true", "true"},
      {"false", "false"},
      {"3", "3"},
      {"-4", "-4"},
      {"2.50", "2.5"},
      {"1.0", "1.0"},
      {"1e2", "100.0"},
      {"1e15", "1000000000000000.0"},
      {"1e16", "1e+16"},
      {"0.00001", "0.00001"},
      {"0.000001", "1e-6"},
      {"-0", "-0.0"},
      {"0", "0"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "1.8446744073709552e+19"},
      {"1.5e300", "1.5e+300"},
      {"\"x\"", "x"},
  };
  for (const auto& [json, text] : cases) {
    // The template becomes "t"; these cases do not check it.
    auto r = read_save_request(
        with(R"("template":"work_order",)", std::string(R"("template":"t","fields":{"f":)") + json + "},"));
    ASSERT_TRUE(r) << json << ": " << r.error().outermost();
    auto strings = r->fields_as_strings();
    ASSERT_TRUE(strings) << json;
    EXPECT_EQ(*strings, (std::map<std::string, std::string>{{"f", text}})) << json;
  }

  // "a" converts, and "b" fails before "c" is reached.
  auto bad =
      read_save_request(with(R"("template":"work_order",)", R"("template":"t","fields":{"a":1,"b":[1],"c":{}},)"));
  ASSERT_TRUE(bad);
  auto strings = bad->fields_as_strings();
  ASSERT_FALSE(strings);
  EXPECT_EQ(strings.error().kind, ArtifactError::Kind::NonScalarField);
  EXPECT_EQ(strings.error().field, "b");  // the map's own order meets "b" first

  // A request with no fields gives an empty map, not an error.
  EXPECT_EQ(ArtifactSaveRequest{}.fields_as_strings().value(), (std::map<std::string, std::string>{}));
}

}  // namespace
}  // namespace tevo_core

/*
 * Tests evaluate_structured_save and unresolved_placeholders against templates written to a
 * temporary folder. Fixture writes a schema "name.toml" and a body "name.body.md", builds a
 * request saving into out/, and evaluates it. Tests compare the rendered text, which starts with a
 * schema/tool version header and a blank line, along with the slot counts, status, gate reasons
 * and overwrite class. Some tests first place a document, a receipt or a directory at the output
 * paths so that the evaluation meets them. Errors that stop the evaluation are checked by their
 * outermost message, and warnings by the captured stderr.
 */
#include "dalm_save/evaluation.h"

#include "testing/fill_cases.h"
#include "testing/gate_reason_codes.h"
#include "testing/testing.h"
#include "tevo_core/clock.h"
#include "tevo_core/document.h"
#include "tevo_core/receipt.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace dalm_save {
namespace {

using namespace tevo_core;
using tevo_testing::reason_codes;
using tevo_testing::TempDir;
using tevo_testing::write_file;

// The session id shared by every request and by the matching receipts; a receipt with a different
// session id is what turns a self update into a stale session update.
constexpr const char* kSession = "11111111-2222-4333-8444-555555555555";

// A templates folder with one template "note" and a request that saves into `out/`.
struct Fixture {
  TempDir dir;
  // Defaults, except that the constructor points templates_dir into the temporary folder, so
  // templates are read only from files the test wrote.
  TevoConfig config = TevoConfig::defaults();

  Fixture() { config.templates_dir = dir / "templates"; }

  // Writes the schema with a [meta] table naming the template and giving schema_version "2.1",
  // followed by `schema_fields`, then writes the body; a second call overwrites both files, which
  // lets one Fixture serve many cases.
  void templ(const std::string& schema_fields, const std::string& body, const std::string& name = "note") {
    write_file(dir / "templates" / (name + ".toml"),
               "[meta]\ntemplate_name = \"" + name + "\"\nschema_version = \"2.1\"\n" + schema_fields);
    write_file(dir / "templates" / (name + ".body.md"), body);
  }

  // Nothing is created at out/, so unless a test writes there, the output path and its receipt are
  // absent and the verdict sees no existing artifact.
  ArtifactSaveRequest request(const std::string& file = "doc.md") const {
    ArtifactSaveRequest r;
    r.doc_type = "note";
    r.title = "Hello";
    r.output_path = dir / "out" / file;
    r.template_ = "note";
    r.provenance.agent_id = "agent-a";
    r.provenance.session_id = kSession;
    return r;
  }

  // A failed evaluation is recorded with its error chain, but a default SaveEvaluation is still
  // returned so that the test continues; tests that expect an error call evaluate_structured_save
  // directly instead.
  SaveEvaluation eval(ArtifactSaveRequest r) const {
    auto ev = evaluate_structured_save(config, std::move(r));
    EXPECT_TRUE(ev) << (ev ? "" : ev.error().chain());
    return ev ? std::move(*ev) : SaveEvaluation{};
  }
};

// Only the agent and session vary, so callers steer the overwrite class through them; the
// write_receipt result is dereferenced without a check.
std::string receipt_text(const std::string& agent, const std::string& session, const Path& doc) {
  ArtifactReceipt r;
  r.artifact_id = "doc";
  r.artifact_path = doc;
  r.doc_type = "note";
  r.title = "Hello";
  r.schema_version = "2.1";
  r.tool_version = "0.1.0";
  r.agent_id = agent;
  r.session_id = session;
  r.status = "created";
  return *write_receipt(r);
}

TEST(UnresolvedPlaceholders, FindsEveryWholeMatchInOrder) {
  struct Case {
    std::string text;
    std::vector<std::string> found;
  };
  // Each whole "${name}" match counts, where the name is ASCII letters, digits or underscore, and
  // repeats are listed again in order: "$${x}" yields "${x}" and "${${y}}" yields only the inner
  // "${y}". Empty, hyphenated, spaced, non-ASCII or unclosed forms yield nothing.
  const std::vector<Case> cases = {
      {"", {}},
      {"${a} and ${B_9} and ${a}", {"${a}", "${B_9}", "${a}"}},
      {"${} ${a-b} ${ a} $a {b}", {}},
      {"$${x}", {"${x}"}},
      {"${${y}}", {"${y}"}},
      {"${é} ${z", {}},
      {"${x}}", {"${x}"}},
  };
  for (const auto& c : cases) {
    auto found = unresolved_placeholders(c.text);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, c.found) << c.text;
  }
}

// The title comes from the request and the date defaults to today's operational date as
// year-month-day. The bare marker is wrapped in a START/END envelope, giving 1 slot that is still
// empty, so the status is "created". With no file at the output path, the verdict is Allow with
// "save" and there is no overwrite class.
TEST(Evaluate, RendersWithTitleAndDateDefaultsAndHeader) {
  Fixture f;
  f.templ("[[fields]]\nname = \"title\"\nrequired = true\n",
          "# ${title}\nDate: ${date}\nOwner: ${owner}\n\n{{AGENT:body — the text}}\n");
  auto r = f.request();
  r.fields["owner"] = "ops";  // not declared by the schema, still filled
  SaveEvaluation ev = f.eval(std::move(r));
  const std::string today = format_ymd(operational_date());
  ASSERT_TRUE(ev.rendered_content);
  EXPECT_EQ(*ev.rendered_content, "<!-- schema_version: 2.1 | tool_version: 0.1.0 -->\n\n# Hello\nDate: " + today +
                                      "\nOwner: ops\n\n<!-- TEVO:SLOT body START -->\n{{AGENT:body — the text}}\n"
                                      "<!-- TEVO:SLOT body END -->\n");
  EXPECT_EQ(ev.schema_version, "2.1");
  EXPECT_EQ(ev.template_name, "note");
  EXPECT_EQ(ev.artifact_id, "doc");
  EXPECT_EQ(ev.receipt_path, f.dir / "out" / "doc.md.receipt.json");
  EXPECT_EQ(ev.slots_total, 1u);
  EXPECT_EQ(ev.slots_remaining, 1u);
  EXPECT_EQ(ev.slots_filled, 0u);
  EXPECT_EQ(ev.status, "created");
  EXPECT_EQ(ev.verdict.verdict, GateDecision::Allow);
  EXPECT_EQ(ev.verdict.derived.suggested_next_action, "save");
  EXPECT_FALSE(ev.verdict.derived.artifact_exists);
  EXPECT_FALSE(ev.overwrite_class);
}

TEST(Evaluate, RequestFieldsWinOverDefaultsAndKeepTheirJsonText) {
  Fixture f;
  // Request fields replace the title and date defaults and are rendered as their JSON text.
  f.templ("", "${date}|${title}|${flag}|${none}");
  auto r = f.request();
  r.fields["date"] = 20250101;
  r.fields["title"] = "Other";
  r.fields["flag"] = true;
  // A null renders as nothing, which is why the expected text ends right after the last "|".
  r.fields["none"] = nullptr;
  SaveEvaluation ev = f.eval(std::move(r));
  ASSERT_TRUE(ev.rendered_content);
  EXPECT_EQ(*ev.rendered_content, "<!-- schema_version: 2.1 | tool_version: 0.1.0 -->\n\n20250101|Other|true|");
}

TEST(Evaluate, SlotsAreCountedInTheFilledTextAndStatusFollows) {
  Fixture f;
  // Each marker is wrapped in its envelope: an envelope is a slot, filled or empty, and
  // markers that a value brings into a filled envelope are its text, no slots of their own.
  f.templ("", "{{AGENT:a}}\n{{AGENT:b}}\n");
  struct Case {
    std::map<std::string, std::string> slots;
    TerminalKind kind;
    std::uint64_t total, remaining, filled;
    std::string status;
  };
  // The total counts only the template's two envelopes, even when a value brings more markers in.
  // Status is "created" while nothing is filled; "in_progress" when something is filled but slots
  // remain or the terminal kind is None; and "complete" only when all are filled and the terminal
  // kind is Done or Escalation. For example, a filled and b empty gives 2, 1, 1, "in_progress".
  const std::vector<Case> cases = {
      {{}, TerminalKind::None, 2, 2, 0, "created"},
      {{}, TerminalKind::Done, 2, 2, 0, "created"},
      {{{"a", "x"}}, TerminalKind::None, 2, 1, 1, "in_progress"},
      {{{"a", "x"}}, TerminalKind::Done, 2, 1, 1, "in_progress"},
      {{{"a", ""}}, TerminalKind::None, 2, 2, 0, "created"},  // a blank value leaves the envelope empty
      {{{"a", "x"}, {"b", "y"}}, TerminalKind::None, 2, 0, 2, "in_progress"},
      {{{"a", "x"}, {"b", "y"}}, TerminalKind::Done, 2, 0, 2, "complete"},
      {{{"a", "x {{AGENT:c}}"}}, TerminalKind::None, 2, 1, 1, "in_progress"},
      {{{"a", "x {{AGENT:c}} {{AGENT:d}}"}, {"b", "y"}}, TerminalKind::Escalation, 2, 0, 2, "complete"},
  };
  for (const auto& c : cases) {
    auto r = f.request();
    r.slots = c.slots;
    r.intent.terminal_kind = c.kind;
    // Captures any warnings the save prints so that they do not clutter the test output; the
    // captured text is not checked.
    testing::internal::CaptureStderr();
    SaveEvaluation ev = f.eval(std::move(r));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(ev.slots_total, c.total) << c.slots.size();
    EXPECT_EQ(ev.slots_remaining, c.remaining) << c.slots.size();
    EXPECT_EQ(ev.slots_filled, c.filled) << c.slots.size();
    EXPECT_EQ(ev.status, c.status) << c.slots.size();
  }
}

// The save wraps the template's bare markers and fills the request's slots on the
// slots the walk visits: what lies inside another envelope's body stays its text.
TEST(Evaluate, FillsOnlyTheSlotsTheWalkVisits) {
  Fixture f;
  for (const auto& c : tevo_testing::fill_cases()) {
    // Each shared case rewrites the same "note" template, then fills only the case's named slot
    // with "V".
    f.templ("", c.doc);
    auto r = f.request();
    r.slots = {{c.name, "V"}};
    testing::internal::CaptureStderr();
    auto ev = evaluate_structured_save(f.config, r);
    testing::internal::GetCapturedStderr();
    // An empty expected fill marks a case where the save must fail, with the fill error wrapped as
    // "slot fill error for '{name}': {error}".
    if (c.filled.empty()) {
      ASSERT_FALSE(ev) << c.what;
      EXPECT_EQ(ev.error().outermost(), "slot fill error for '" + c.name + "': " + c.error) << c.what;
      continue;
    }
    ASSERT_TRUE(ev && ev->rendered_content) << c.what;
    // c.saved, when given, is what the save writes where it differs from the plain fill result
    // c.filled.
    EXPECT_EQ(*ev->rendered_content,
              "<!-- schema_version: 2.1 | tool_version: 0.1.0 -->\n\n" + (c.saved.empty() ? c.filled : c.saved))
        << c.what;
  }
}

TEST(Evaluate, RequiredFieldMissingRendersNothing) {
  Fixture f;
  f.templ("[[fields]]\nname = \"owner\"\nrequired = true\n", "${owner} {{AGENT:a}}\n");
  auto r = f.request();
  r.intent.terminal_kind = TerminalKind::Blocked;
  // r is copied here so that it can be reused below with the field added.
  SaveEvaluation ev = f.eval(r);
  EXPECT_FALSE(ev.rendered_content);
  // No text is rendered, so no slots are counted, and the terminal kind alone decides the status.
  EXPECT_EQ(ev.slots_total, 0u);
  EXPECT_EQ(ev.status, "complete");  // a terminal kind with 0 of 0 slots
  EXPECT_EQ(reason_codes(ev.verdict), std::vector<std::string>{"REQUIRED_FIELDS_MISSING"});
  EXPECT_EQ(ev.verdict.verdict, GateDecision::Deny);

  r.fields["owner"] = "";  // the empty text counts as present
  ev = f.eval(r);
  EXPECT_TRUE(ev.rendered_content);
  EXPECT_TRUE(ev.verdict.derived.required_fields_ok);
}

TEST(Evaluate, PlaceholdersLeftDenyWithOneReasonEach) {
  Fixture f;
  f.templ("", "${ghost} and ${ghost}\n");
  // Each occurrence gives its own reason, so the two "${ghost}" give two UNRESOLVED_PLACEHOLDER
  // entries, and no content is rendered.
  SaveEvaluation ev = f.eval(f.request());
  EXPECT_FALSE(ev.rendered_content);
  EXPECT_EQ(reason_codes(ev.verdict), (std::vector<std::string>{"UNRESOLVED_PLACEHOLDER", "UNRESOLVED_PLACEHOLDER"}));
  EXPECT_EQ(ev.verdict.reasons[0].detail, "unresolved placeholder remains: ${ghost}");
}

TEST(Evaluate, MissingTemplateIsAnEvaluationThatDenies) {
  Fixture f;
  // schema present (and not even valid TOML) but no body: nothing is read
  write_file(f.dir / "templates" / "note.toml", "not = = toml");
  // A missing body is a Deny verdict rather than an error. Because no schema is read, there is no
  // schema_version and no required field can be missing.
  SaveEvaluation ev = f.eval(f.request());
  EXPECT_EQ(reason_codes(ev.verdict), std::vector<std::string>{"TEMPLATE_NOT_FOUND"});
  EXPECT_EQ(ev.verdict.verdict, GateDecision::Deny);
  EXPECT_FALSE(ev.rendered_content);
  EXPECT_FALSE(ev.schema_version);
  EXPECT_EQ(ev.status, "created");
  EXPECT_TRUE(ev.verdict.derived.required_fields_ok);
}

TEST(Evaluate, Errors) {
  Fixture f;
  f.templ("", "{{AGENT:a}}\n");
  auto no_template = f.request();
  // Clearing the template makes the request invalid for a structured save, which fails before any
  // file is read.
  no_template.template_.reset();
  auto array_field = f.request();
  array_field.fields["list"] = Json::array({1});
  auto unknown_slot = f.request();
  unknown_slot.slots["zzz"] = "v";
  struct Case {
    ArtifactSaveRequest request;
    std::string error;
  };
  const std::vector<Case> cases = {
      {no_template, "structured save requires template"},
      {array_field, "invalid field payload: field 'list' must be a scalar string/number/boolean/null"},
      {unknown_slot, "slot fill error for 'zzz': slot 'zzz' not found outside code blocks"},
  };
  for (const auto& c : cases) {
    auto ev = evaluate_structured_save(f.config, c.request);
    ASSERT_FALSE(ev) << c.error;
    EXPECT_EQ(ev.error().outermost(), c.error);
  }
  // Unlike the missing-template test, the body exists here, so the invalid TOML is parsed and the
  // evaluation fails with the path as shown by display().
  write_file(f.dir / "templates" / "bad.toml", "x = = 1");
  write_file(f.dir / "templates" / "bad.body.md", "");
  auto bad = f.request();
  bad.template_ = "bad";
  auto ev = evaluate_structured_save(f.config, bad);
  ASSERT_FALSE(ev);
  EXPECT_EQ(ev.error().outermost(), "parsing template TOML " + display(f.dir / "templates" / "bad.toml"));
}

TEST(Evaluate, ExistingDocumentAndReceiptDecideTheOverwriteClass) {
  Fixture f;
  f.templ("", "body\n");
  const Path doc = f.dir / "out" / "doc.md";
  const Path receipt = f.dir / "out" / "doc.md.receipt.json";
  // These are the exact bytes a fresh save produces; the steps below depend on each other's files,
  // so their order matters.
  const std::string rendered = *f.eval(f.request()).rendered_content;

  write_file(doc, rendered);
  write_file(receipt, receipt_text("agent-a", kSession, doc));
  // Identical content plus a receipt from the same agent and session suggests "noop".
  SaveEvaluation ev = f.eval(f.request());
  EXPECT_EQ(ev.verdict.derived.suggested_next_action, "noop");

  write_file(doc, rendered + "\n");  // one more line break: not identical
  ev = f.eval(f.request());
  EXPECT_EQ(reason_codes(ev.verdict), std::vector<std::string>{"ARTIFACT_EXISTS_DIFFERENT_CONTENT"});

  // allow_overwrite lets the class be decided, and this same request is reused for the three
  // receipt variants below.
  auto overwrite = f.request();
  overwrite.constraints.allow_overwrite = true;
  ev = f.eval(overwrite);
  EXPECT_EQ(ev.overwrite_class, OverwriteClass::SelfUpdate);
  EXPECT_EQ(ev.previous_session_id, kSession);

  write_file(receipt, receipt_text("agent-a", "99999999-2222-4333-8444-555555555555", doc));
  // Same agent but another session: the overwrite needs agent review and reports the receipt's
  // session.
  ev = f.eval(overwrite);
  EXPECT_EQ(ev.overwrite_class, OverwriteClass::StaleSessionUpdate);
  EXPECT_EQ(ev.verdict.verdict, GateDecision::NeedsAgentReview);
  EXPECT_EQ(ev.previous_session_id, "99999999-2222-4333-8444-555555555555");

  write_file(receipt, receipt_text("agent-b", kSession, doc));
  // Another agent's receipt makes the overwrite foreign, and no previous session is reported.
  ev = f.eval(overwrite);
  EXPECT_EQ(ev.overwrite_class, OverwriteClass::ForeignOverwrite);
  EXPECT_FALSE(ev.previous_session_id);
}

TEST(Evaluate, UnreadableReceiptWarnsAndCountsAsPresentWithoutIds) {
  Fixture f;
  f.templ("", "body\n");
  const Path doc = f.dir / "out" / "doc.md";
  const Path receipt = f.dir / "out" / "doc.md.receipt.json";
  write_file(doc, "other\n");
  // A receipt that is not JSON still counts as present, but it gives no agent or session, so the
  // class is MissingReceipt.
  write_file(receipt, "{not json");
  auto r = f.request();
  r.constraints.allow_overwrite = true;
  testing::internal::CaptureStderr();
  SaveEvaluation ev = f.eval(r);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("warning: failed to parse existing receipt '" + display(receipt) + "': ", 0), 0u) << err;
  // Exactly one line, so the warning is printed once for the evaluation.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  EXPECT_EQ(ev.verdict.derived.receipt_exists, true);
  EXPECT_EQ(ev.overwrite_class, OverwriteClass::MissingReceipt);

  std::filesystem::remove(receipt);
  // A directory at the receipt path makes the read itself fail, so the warning names a read rather
  // than a parse, with the system's text.
  std::filesystem::create_directory(receipt);  // a directory cannot be read
  testing::internal::CaptureStderr();
  ev = f.eval(r);
  const std::string err2 = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err2, "warning: failed to read existing receipt '" + display(receipt) + "': Is a directory\n");
  EXPECT_EQ(ev.overwrite_class, OverwriteClass::MissingReceipt);
}

TEST(Evaluate, OutputPathThatIsADirectoryExistsAndDiffers) {
  Fixture f;
  f.templ("", "body\n");
  // A directory at the output path counts as an existing artifact whose content differs from the
  // rendered text.
  std::filesystem::create_directories(f.dir / "out" / "doc.md");
  SaveEvaluation ev = f.eval(f.request());
  EXPECT_TRUE(ev.verdict.derived.artifact_exists);
  EXPECT_EQ(reason_codes(ev.verdict), std::vector<std::string>{"ARTIFACT_EXISTS_DIFFERENT_CONTENT"});
}

}  // namespace
}  // namespace dalm_save

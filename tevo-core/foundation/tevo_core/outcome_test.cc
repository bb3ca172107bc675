/*
 * Tests the outcome printer through its two text builders, outcome_to_json and outcome_to_text,
 * and through emit_outcome with standard output and error captured: key order, escaping, the plan,
 * exit codes and where warnings go.
 */
#include "tevo_core/outcome.h"

#include "testing/fresh_output.h"
#include "tevo_core/outcome_detail.h"

#include <gtest/gtest.h>

namespace tevo_core {
namespace {

// An outcome that cannot be made into JSON is remembered for the rest of the process.
using Outcome = tevo_testing::FreshStandardOutput;

// A fresh outcome prints only the five keys that are always there; changes, checks and warnings
// are left out while empty, and explain while absent.
TEST_F(Outcome, FreshOutcomeHasFiveKeysAndNullData) {
  auto o = CommandOutcome::make("save", OutcomeStatus::Applied, "done");
  auto text = outcome_to_json(o);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "{\n  \"run_id\": \"" + o.run_id +
                       "\",\n  \"command\": \"save\",\n  \"status\": \"applied\",\n  \"summary\": \"done\",\n"
                       "  \"data\": null\n}");
  // 36 characters in the 8-4-4-4-12 layout with the version digit 4 at index 14, as in a random
  // UUID.
  EXPECT_EQ(o.run_id.size(), 36u);
  EXPECT_EQ(o.run_id[14], '4');
  // Two calls draw different ids.
  EXPECT_NE(o.run_id, CommandOutcome::make("x", OutcomeStatus::Noop, "").run_id);
}

TEST_F(Outcome, JsonFormOrdersEnvelopeAndSortsData) {
  auto o = CommandOutcome::make("c", OutcomeStatus::Failed, "a \"q\"\nline \xED\x95\x9C")
               .with_change("file", "doc.md", "create")
               .with_check("gate", false, std::nullopt)
               .with_check("size", true, "12 bytes");
  o.warnings.push_back("w1");
  o.explain = std::vector<std::string>{};
  Json data = Json::object();
  data["zeta"] = 1;
  data["beta"] = Json{{"y", 2}, {"x", 1}};
  data["alpha"] = Json::array();
  o = std::move(o).with_data(data);
  auto text = outcome_to_json(o);
  ASSERT_TRUE(text);
  // Only the tail is compared because the leading run_id is random. The envelope keys keep their
  // fixed order, but the data keys come out sorted (alpha, beta, zeta, and x before y). Quotes and
  // the line feed are escaped, the non-ASCII UTF-8 bytes pass through unchanged, and an empty but
  // present explain prints as [].
  const std::string expected_tail =
      "  \"summary\": \"a \\\"q\\\"\\nline \xED\x95\x9C\",\n"
      "  \"changes\": [\n    {\n      \"kind\": \"file\",\n      \"target\": \"doc.md\",\n"
      "      \"action\": \"create\"\n    }\n  ],\n"
      "  \"checks\": [\n    {\n      \"name\": \"gate\",\n      \"ok\": false,\n      \"detail\": null\n    },\n"
      "    {\n      \"name\": \"size\",\n      \"ok\": true,\n      \"detail\": \"12 bytes\"\n    }\n  ],\n"
      "  \"warnings\": [\n    \"w1\"\n  ],\n"
      "  \"explain\": [],\n"
      "  \"data\": {\n    \"alpha\": [],\n    \"beta\": {\n      \"x\": 1,\n      \"y\": 2\n    },\n"
      "    \"zeta\": 1\n  }\n}";
  // Guards the substr below, which would throw if the text were shorter than the tail.
  ASSERT_GE(text->size(), expected_tail.size());
  EXPECT_EQ(text->substr(text->size() - expected_tail.size()), expected_tail);
}

TEST_F(Outcome, TextFormLinesAndPlan) {
  auto o = CommandOutcome::make("c", OutcomeStatus::Applied, "Saved")
               .with_change("file", "a.md", "create")
               .with_check("lint", true, std::nullopt)
               .with_check("gate", false, "denied");
  // Changes print as "[kind] target -> action" and checks as "[OK]" or "[FAIL]", with ": detail"
  // only when a detail is set; an absent plan prints nothing.
  EXPECT_EQ(outcome_to_text(o), "Saved\n  [file] a.md -> create\n  [OK] lint\n  [FAIL] gate: denied\n");
  o.explain = std::vector<std::string>{};
  // An empty but present plan still prints its header with no steps under it.
  EXPECT_EQ(outcome_to_text(o).substr(outcome_to_text(o).find("Execution")), "Execution plan:\n");
  o.explain = std::vector<std::string>{"one", "two"};
  // Steps are numbered from 1.
  EXPECT_NE(outcome_to_text(o).find("Execution plan:\n  1. one\n  2. two\n"), std::string::npos);
}

TEST_F(Outcome, ExitCodes) {
  CommonArgs text_args, json_args;
  json_args.json = true;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  auto applied_failed_check =
      CommandOutcome::make("c", OutcomeStatus::Applied, "s").with_check("x", false, std::nullopt);
  // A failed check inside an applied outcome leaves the exit code at 0; only the Failed status
  // gives 10.
  EXPECT_EQ(emit_outcome(applied_failed_check, text_args), 0);
  EXPECT_EQ(emit_outcome(CommandOutcome::make("c", OutcomeStatus::Failed, "s"), text_args), 10);
  EXPECT_EQ(emit_outcome(CommandOutcome::make("c", OutcomeStatus::Failed, "s"), json_args), 10);
  EXPECT_EQ(emit_outcome(CommandOutcome::make("c", OutcomeStatus::Noop, "s"), json_args), 0);
  // a string that is not UTF-8 cannot be written as JSON
  auto bad = CommandOutcome::make("c", OutcomeStatus::Applied, "bad \xFF");
  // The invalid byte makes JSON writing fail, which gives 10 and an error line on standard error.
  EXPECT_EQ(emit_outcome(bad, json_args), 10);
  // Ends the capture; the output itself is not checked.
  testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("error: failed to serialize outcome: "), std::string::npos);
}

TEST_F(Outcome, WarningsGoToStderrInTextAndIntoTheObjectInJson) {
  auto o = CommandOutcome::make("c", OutcomeStatus::Applied, "s");
  o.warnings.push_back("careful");
  CommonArgs args;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  emit_outcome(o, args);
  // In text form the warning stays off standard output.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "s\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "warning: careful\n");
  args.json = true;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  emit_outcome(o, args);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("\"warnings\": [\n    \"careful\"\n  ]"), std::string::npos);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace tevo_core

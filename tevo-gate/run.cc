/*
 * Decides whether a save or a close would pass its gate and reports that decision as one outcome,
 * without writing documents, receipts or the registry. run loads the configuration, builds one
 * GateRun that every later step reads, and dispatches on the parsed command to gate_save or
 * gate_close. Each gate loads and evaluates its request. It then either prints the --explain plan
 * and returns, or emits the decision with JSON data built on demand and records the tool run. The
 * plan branch returns before the run is recorded.
 */
#include "run.h"

#include "dalm_close/evaluation.h"
#include "dalm_save/evaluation.h"
#include "dalm_save/request.h"
#include "dalm_unfinished/unfinished_save.h"
#include "tevo_core/cli.h"
#include "tevo_core/config.h"
#include "tevo_core/finish.h"
#include "tevo_core/json_read.h"
#include "tevo_core/outcome.h"
#include "tevo_core/plan_lines.h"
#include "tevo_db/db.h"
#include "tevo_db/tool_run.h"

#include <fmt/format.h>

#include <functional>

namespace tevo_gate {

using namespace tevo_core;

namespace {

// What every step of one run shares.
struct GateRun {
  // A reference: a GateRun must not outlive the TevoConfig it names; in run that config is a local
  // that lives until gate_save or gate_close returns.
  const TevoConfig& config;
  CommonArgs common;
  // Built once in run from the config and the run start; record and fail_recorded both describe
  // the run through it.
  tevo_db::ToolRun tool_run;
};

// Records the run that reported a decision, with exit code 0 and the --dry-run flag;
// running out of memory while the record is made is the recording's (record_guarded).
// `session_id` is a std::string or an optional one, copied only inside the guard.
template <class Session>
void record(const GateRun& run, const char* command, const Session& session_id, const Path& output_path,
            tevo_db::TevoDb* db = nullptr) {
  tevo_db::record_guarded(run.tool_run.options.jsonl_warning, [&] {
    // Save passes no database, so db stays null; close passes the one it already opened for its
    // evaluation.
    tevo_db::record_tool_run(run.tool_run, {command, session_id, output_path, run.common.dry_run, db}, 0);
  });
}

// The decision outcome: "applied", or "planned" under --dry-run. Its data holds the
// verdict, which may be large (a reason per placeholder left): built only for the JSON
// form, and released without allocating should memory run out (emit_outcome).
void emit_decision(const GateRun& run, std::string summary, const std::function<Json()>& data) {
  // With --dry-run a passing or failing verdict alike is reported as Planned, otherwise as
  // Applied; the verdict itself lives only in the summary and data.
  const auto status = run.common.dry_run ? OutcomeStatus::Planned : OutcomeStatus::Applied;
  emit_outcome(CommandOutcome::make(kTool, status, std::move(summary)), data, run.common);
}

// The schema version as a debugging view shows an optional text: Some("1.0") or None.
std::string debug_optional(const std::optional<std::string>& v) {
  if (!v) return "None";
  std::string out = "Some(\"";
  for (char c : *v) {
    // Only quotes and backslashes are escaped, so a value a"b prints as Some("a\"b"); every other
    // character is copied as is.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\")";
}

// The --explain plan of the save stage.
std::vector<std::string> save_plan(const GateRun& run, const dalm_save::SaveEvaluation& e) {
  // The lines keep this fixed order; the schema version goes through debug_optional, so a missing
  // one prints None rather than an empty string.
  return {"artifact_id: " + e.artifact_id,
          "output_path: " + display(e.output_path),
          "receipt_path: " + display(e.receipt_path),
          "template_schema: " + display(e.schema_path),
          "template_body: " + display(e.body_path),
          "schema_version: " + debug_optional(e.schema_version),
          plan_enum_line("gate_verdict", label(e.verdict.verdict)),
          plan_bool_line("dry_run", run.common.dry_run),
          tevo_core::plan_tool_version_line()};
}

// The --explain plan of the close stage.
std::vector<std::string> close_plan(const GateRun& run, const dalm_close::CloseEvaluation& e, TerminalKind kind) {
  // The close plan reads everything but the kind and the verdict from the resolved target, so it
  // shows what the close would act on.
  const dalm_close::ResolvedTarget& t = e.resolved_target;
  return {"artifact_id: " + t.artifact_id,
          "artifact_path: " + display(t.artifact_path),
          "receipt_path: " + display(t.receipt_path),
          plan_enum_line("terminal_kind", label(kind)),
          fmt::format("slots_total: {}", t.slots_total),
          fmt::format("slots_filled: {}", t.slots_filled),
          plan_enum_line("gate_verdict", label(e.verdict.verdict)),
          plan_bool_line("dry_run", run.common.dry_run),
          tevo_core::plan_tool_version_line()};
}

Result<void> gate_save(const GateRun& run, const Save& cmd) {
  // A request that cannot be read is passed up unchanged, with no outcome printed.
  auto request = dalm_save::load_request(cmd.from);
  if (!request) return std::unexpected(std::move(request.error()));
  // The validation text serves both as the summary's tail and as the outcome's detail.
  if (auto v = request->validate(); !v) {
    const std::string text = v.error().text();
    return failed_outcome(kTool, "invalid request: " + text, text, run.common);
  }
  // This refusal comes before the --explain check, so it is reported and recorded even when only a
  // plan was asked for.
  if (request->mode == ArtifactSaveMode::RawMarkdown) {
    const tevo_db::ToolRecord refused{"save", request->provenance.session_id, request->output_path, run.common.dry_run};
    return std::unexpected(tevo_db::fail_recorded(run.tool_run, run.common, refused,
                                                  "raw_markdown mode is not implemented in this tevo-gate slice",
                                                  tevo_db::GateData()));
  }
  // judged as the save would judge it: a name reserved beside a document is none (a plan
  // reports what it finds)
  if (!run.common.explain) {
    // Skipped under --explain so the plan can still show such a path; this failure is not
    // recorded.
    if (auto named = dalm_unfinished::not_a_reserved_name(request->output_path); !named)
      return failed_outcome(kTool, named.error().outermost(), run.common);
  }
  // The request is moved into the evaluation; from here on its fields are read through e.request.
  auto evaluation = dalm_save::evaluate_structured_save(run.config, std::move(*request));
  if (!evaluation) return std::unexpected(std::move(evaluation.error()));
  const dalm_save::SaveEvaluation& e = *evaluation;

  // Returning here keeps a plan out of the run record.
  if (run.common.explain) {
    emit_outcome(CommandOutcome::plan(kTool, "Execution plan for tevo-gate save", save_plan(run, e)), run.common);
    return {};
  }

  // Captures e and run by reference; it is only called inside emit_decision, while both are still
  // alive.
  auto data = [&] {
    Json data = Json::object();
    // keep guards the partly built object for the rest of the lambda, so a failed assignment below
    // does not leave it to a destructor that would allocate.
    ReleaseOnThrow keep(data);
    data["artifact_id"] = e.artifact_id;
    data["doc_type"] = e.request.doc_type;
    data["dry_run"] = run.common.dry_run;
    Json& gate = data["gate"];
    gate = verdict_to_json(e.verdict);
    data["output"] = display(e.output_path);
    data["receipt_path"] = display(e.receipt_path);
    // A save without a schema version gives JSON null here, not an empty string.
    data["schema_version"] = e.schema_version ? Json(*e.schema_version) : Json(nullptr);
    data["slots_filled"] = e.slots_filled;
    data["slots_remaining"] = e.slots_remaining;
    data["slots_total"] = e.slots_total;
    data["status"] = e.status;
    data["template"] = e.template_name;
    data["template_body"] = display(e.body_path);
    data["template_schema"] = display(e.schema_path);
    return data;
  };
  emit_decision(run, fmt::format("save gate {} for {}", json_name(e.verdict.verdict), e.artifact_id), data);
  // Recording follows the emitted decision; the session id comes from the request's provenance.
  record(run, "save", e.request.provenance.session_id, e.output_path);
  return {};
}

Result<void> gate_close(const GateRun& run, const Close& cmd) {
  // The database is opened first, so an unopenable database is reported even when the terminal
  // kind would also be rejected.
  auto db = tevo_db::TevoDb::open(run.config.db_path);
  if (!db) {
    const std::string cause = db.error().outermost();
    return failed_outcome(kTool, "database error: " + cause, cause, run.common);
  }
  auto kind = dalm_close::parse_terminal_kind(cmd.args.terminal_kind);
  // Terminal kind and evaluation errors are passed up unchanged, without an outcome.
  if (!kind) return std::unexpected(std::move(kind.error()));
  auto evaluation = dalm_close::evaluate_close_request(*db, dalm_close::CloseRequest::from(cmd.args, *kind));
  if (!evaluation) return std::unexpected(std::move(evaluation.error()));
  const dalm_close::CloseEvaluation& e = *evaluation;
  const dalm_close::ResolvedTarget& t = e.resolved_target;

  if (run.common.explain) {
    emit_outcome(CommandOutcome::plan(kTool, "Execution plan for tevo-gate close", close_plan(run, e, *kind)),
                 run.common);
    return {};
  }

  auto data = [&] {
    Json data = Json::object();
    ReleaseOnThrow keep(data);
    data["already_closed"] = e.already_closed;
    data["artifact_id"] = t.artifact_id;
    data["artifact_path"] = display(t.artifact_path);
    data["dry_run"] = run.common.dry_run;
    Json& gate = data["gate"];
    gate = verdict_to_json(e.verdict);
    data["receipt_path"] = display(t.receipt_path);
    data["same_request"] = e.same_request;
    data["slots_filled"] = t.slots_filled;
    data["slots_total"] = t.slots_total;
    data["terminal_kind"] = json_name(*kind);  // lower case: "done", "blocked", "escalation"
    return data;
  };
  emit_decision(run, fmt::format("close gate {} for {}", json_name(e.verdict.verdict), t.artifact_id), data);
  // db is still alive here, so the recorder can use the same open database as the evaluation.
  record(run, "close", t.registry_session_id, t.artifact_path, &*db);
  return {};
}

}  // namespace

Result<void> run(const Cli& cli, const RunStart& start) {
  auto config = TevoConfig::load(cli.config);
  // A configuration that does not load ends the run before any tool-run record is built.
  if (!config) return config_failed(kTool, config.error(), cli.common);
  const GateRun run{*config, cli.common, tevo_db::ToolRun::of(*config, kTool, start)};
  // Anything that is not a Save is taken to be a Close.
  if (const auto* save = std::get_if<Save>(&cli.command)) return gate_save(run, *save);
  return gate_close(run, std::get<Close>(cli.command));
}

}  // namespace tevo_gate

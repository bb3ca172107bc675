#include "run.h"

#include "dalm_close/evaluation.h"
#include "dalm_unfinished/document_folder.h"
#include "dalm_unfinished/receipt_row.h"
#include "dalm_unfinished/unfinished_save.h"
#include "tevo_core/cli.h"
#include "tevo_core/close_gate.h"
#include "tevo_core/config.h"
#include "tevo_core/files.h"
#include "tevo_core/finish.h"
#include "tevo_core/folder_lock.h"
#include "tevo_core/outcome.h"
#include "tevo_core/plan_lines.h"
#include "tevo_core/text.h"
#include "tevo_core/warn.h"
#include "tevo_db/artifacts.h"
#include "tevo_db/tool_run.h"

#include <fmt/format.h>

#include <new>

namespace dalm_close {

using namespace tevo_core;

namespace {

std::string joined_paths(const std::vector<Path>& paths) {
  std::vector<std::string> shown;
  for (const auto& p : paths) shown.push_back(display(p));
  return join(shown, ", ");
}

std::vector<std::string> plan(const Cli& cli, const TevoConfig& config, const CloseEvaluation& e, TerminalKind kind) {
  const auto& t = e.resolved_target;
  return {
      "db_path: " + display(config.db_path),
      "artifact_id: " + t.artifact_id,
      "artifact_path: " + display(t.artifact_path),
      "receipt_path: " + display(t.receipt_path),
      plan_bool_line("artifact_exists", t.artifact_exists),
      plan_bool_line("receipt_exists", t.existing_receipt.has_value()),
      plan_enum_line("terminal_kind", label(kind)),
      fmt::format("slots_total: {}", t.slots_total),
      fmt::format("slots_filled: {}", t.slots_filled),
      "summary: " + cli.close.summary,
      "proof_paths: " + joined_paths(cli.close.proof_path),
      plan_bool_line("dry_run", cli.common.dry_run),
      tevo_core::plan_tool_version_line(),
  };
}

// The data of the noop and dry-run outcomes; the completed close adds to it. `verdict`
// is the close's (none: null): the evaluation's, or the one the receipt records for a
// close that only completes its row. Built only for the JSON form, and released without
// allocating should memory run out (emit_outcome).
Json base_data(const Cli& cli, const CloseEvaluation& e, bool dry_run, const GateVerdict* verdict) {
  const auto& t = e.resolved_target;
  Json data = Json::object();
  ReleaseOnThrow keep(data);
  data["artifact_id"] = t.artifact_id;
  data["artifact_path"] = display(t.artifact_path);
  data["dry_run"] = dry_run;
  Json& gate = data["gate"];
  gate = verdict ? verdict_to_json(*verdict) : Json(nullptr);
  data["receipt_path"] = display(t.receipt_path);
  data["slots_filled"] = t.slots_filled;
  data["slots_total"] = t.slots_total;
  data["terminal_kind"] = cli.close.terminal_kind;
  return data;
}

// The data of a completed close: the base data with the close's instant (a numeric zero
// offset), the proof paths and the summary.
Json closed_data(const Cli& cli, const CloseEvaluation& e, SysNanos closed_at, const GateVerdict* verdict) {
  Json data = base_data(cli, e, false, verdict);
  ReleaseOnThrow keep(data);
  data["closed_at"] = rfc3339_utc(closed_at, "+00:00");
  Json& proofs = data["proof_paths"];
  proofs = Json::array();
  for (const auto& p : cli.close.proof_path) proofs.push_back(display(p));
  data["summary"] = cli.close.summary;
  return data;
}

// In a folder that could not be locked nothing was rolled back, and the close was judged
// against the spare of a save left unfinished there, as if it were: now that the closed
// receipt stands, the spare goes, then the pending copy, so that no later rollback puts
// the spare back over the close. (Killed before, the close is rolled back with that save,
// and closes again when run again.)
void drop_unfinished_save(const LockedFolder& folder, const Path& document) {
  const auto names = dalm_unfinished::ReservedNames::of(document);
  if (!dalm_unfinished::find_leftovers(folder, names).unfinished()) return;
  if (folder.remove(names.spare) == 0) (void)folder.remove(names.pending);
}

// Writes the merged receipt and upserts the registry row, in that order. When the
// upsert fails the receipt as it was is put back; where that cannot be written (a full
// disk) the closed receipt stays (without it every rerun would be denied for a missing
// receipt), and the same close run again finds the row incomplete and closes again.
Result<ArtifactReceipt> close_artifact(const Cli& cli, TevoDb& db, const LockedFolder& folder, const CloseEvaluation& e,
                                       TerminalKind kind, SysNanos closed_at) {
  const auto& t = e.resolved_target;
  if (!t.existing_receipt) return fail(fmt::format("artifact receipt missing for {}", t.artifact_id));
  CloseReceiptUpdate update;
  update.summary = cli.close.summary;
  update.proof_paths = cli.close.proof_path;
  update.gate_verdict = e.verdict;
  update.blocker_reason = cli.close.blocker_reason;
  update.decision_needed = cli.close.decision_needed;
  update.target = cli.close.target;
  update.slots_total = t.slots_total;
  update.slots_filled = t.slots_filled;
  update.closed_at = closed_at;
  update.terminal_kind = kind;
  ArtifactReceipt merged;
  Result<std::string> bytes;
  try {  // running out of memory fails as the receipt's serialisation does
    merged = merge_close_receipt(*t.existing_receipt, update);
    bytes = write_receipt(merged);
  } catch (const std::bad_alloc&) {
    bytes = out_of_memory();
  }
  if (!bytes) return fail(bytes.error().outermost());

  auto previous = folder.read_regular(t.receipt_path);  // the bytes to put back should the registry refuse the close
  if (auto w = folder.write(t.receipt_path, *bytes); !w)
    return fail(fmt::format("receipt write failed: {}", w.error().outermost()));

  // the row as the closed receipt describes it: its file_path the save's spelling, which
  // the save's noop compares; its parent's lookup running out of memory fails as the upsert
  if (auto written = dalm_unfinished::write_receipt_row(db, merged); !written) {
    Result<void> restored =
        previous ? folder.write(t.receipt_path, *previous) : Result<void>(std::unexpected(std::move(previous.error())));
    if (!restored)
      warn_line(fmt::format("warning: failed to restore receipt '{}': {}", display(t.receipt_path),
                            restored.error().outermost()));
    return fail(fmt::format("database artifact upsert failed: {}", written.error().error.outermost()));
  }
  if (!folder.held()) drop_unfinished_save(folder, t.artifact_path);
  return merged;
}

// The lookup of `what` in the registry ran out of memory (`e`): it found nothing out,
// and fails as the evaluation's lookups do.
Error lookup_failed(const std::string& what, const Error& e) {
  return Error(query_failure(what, e), Cause::OutOfMemory);
}

// True when the registry row of the artifact records its close; a close cut short
// after its receipt left the row as the save made it. While the receipt read is the
// spare of an unfinished save (a run that rolls nothing back), the row is the one its
// rollback would write again from the spare. Error: a row that could not be read for
// want of memory (lookup_failed), which is no incomplete row.
Result<bool> row_complete(TevoDb& db, const ResolvedTarget& t) {
  const ArtifactReceipt* spare = t.receipt_is_spare && t.existing_receipt ? &*t.existing_receipt : nullptr;
  auto row = dalm_unfinished::row_in_place(db, t.artifact_id, spare);
  if (!row && is_out_of_memory(row.error())) return std::unexpected(lookup_failed(t.artifact_id, row.error()));
  return row && *row && (*row)->status == "complete";
}

// The document a request names before anything is read: the registry's path for an
// id, the given path otherwise; none when the registry does not know the id (or its
// lookup fails, which the evaluation then reports). Error: a lookup that ran out of
// memory (lookup_failed).
Result<std::optional<Path>> named_document(TevoDb& db, const CloseRequest& request) {
  if (!request.artifact_id) return request.artifact_path;
  auto row = tevo_db::load_registry_by_id(db, *request.artifact_id);
  if (!row && is_out_of_memory(row.error())) return std::unexpected(lookup_failed(*request.artifact_id, row.error()));
  if (!row || !*row) return std::optional<Path>();
  return std::optional<Path>(Path((*row)->file_path));
}

struct LockedEvaluation {
  LockedFolder folder;
  CloseEvaluation evaluation;
};

// Why a close was not evaluated: the error, and whether it ends in a failed outcome (a
// lock not had, an unfinished save that could not be rolled back) or returns unprinted
// (the evaluation's own errors).
struct NotEvaluated {
  Error error;
  bool outcome = false;
};

// How many evaluations a close makes, each under the lock of the folder the one before
// found the artifact in, before it gives up on a row that keeps moving.
constexpr int kCloseEvaluations = 4;

// Every writer of one document waits for the others: the close holds the lock of the
// document's folder from the evaluation, which reads the receipt and the document,
// through its last write, and works on the folder through the lock's descriptor. It
// takes each folder through take_document_folder for `use`: a document at a name
// reserved beside another is refused before the lock (a plan's is not judged), and
// right after each lock it takes, a close that will write rolls back what an
// unfinished save left beside the document. Should the evaluation find the artifact in
// another folder than the one locked (its row changed meanwhile), that folder is locked
// and the close evaluated again, kCloseEvaluations times in all; past that the close
// ends as a lock not had ("timed out waiting for the lock on {}", the text reused for
// the folder it could not settle on) rather than write unlocked. A folder that does not
// exist is not locked: there is nothing to close. The row is read before the lock is
// taken, outside any transaction.
std::expected<LockedEvaluation, NotEvaluated> evaluate_locked(TevoDb& db, const CloseRequest& request,
                                                              dalm_unfinished::FolderUse use) {
  LockedEvaluation out;
  std::optional<Path> locked;
  auto lock = [&](const Path& document) -> std::expected<void, NotEvaluated> {
    out.folder = LockedFolder();  // one folder lock at a time, so that no two runs wait on each other
    auto taken = dalm_unfinished::take_document_folder(document, use, [&db] { return &db; });
    if (!taken) return std::unexpected(NotEvaluated{std::move(taken.error()), true});
    out.folder = std::move(taken->folder);
    locked = folder_of(ArtifactReceipt::sidecar_path(document));
    return {};
  };
  auto doc = named_document(db, request);
  if (!doc) return std::unexpected(NotEvaluated{std::move(doc.error())});
  if (*doc) {
    if (auto r = lock(**doc); !r) return std::unexpected(std::move(r.error()));
  }
  for (int evaluations = 1;; ++evaluations) {
    auto evaluation = evaluate_close_request(db, request, &out.folder);
    if (!evaluation) return std::unexpected(NotEvaluated{std::move(evaluation.error())});
    const ResolvedTarget& t = evaluation->resolved_target;
    const Path folder = folder_of(t.receipt_path);
    if (locked && locked->native() == folder.native()) {
      out.evaluation = std::move(*evaluation);
      return out;
    }
    if (evaluations == kCloseEvaluations)
      return std::unexpected(
          NotEvaluated{Error("timed out waiting for the lock on " + display(folder), Cause::TimedOut), true});
    if (auto r = lock(t.artifact_path); !r) return std::unexpected(std::move(r.error()));
  }
}

// What the steps after the evaluation share.
struct CloseRun {
  const Cli& cli;
  TevoDb& db;
  tevo_db::ToolRun tool_run;
};

// The record of a close of `t` that ended in success: `command`, with `session_id`
// (none: the tool's name), the artifact's path and `dry_run`, on the run's connection.
tevo_db::ToolRecord close_record(const CloseRun& run, const ResolvedTarget& t, std::string command,
                                 std::optional<std::string> session_id, bool dry_run) {
  return {std::move(command), std::move(session_id), t.artifact_path, dry_run, &run.db};
}

// The dry run of a close the run would make under `verdict`: it writes nothing.
tevo_db::ToolEnding would_close(const CloseRun& run, const CloseEvaluation& e, const GateVerdict* verdict) {
  const Cli& cli = run.cli;
  const ResolvedTarget& t = e.resolved_target;
  auto outcome =
      CommandOutcome::make(kTool, OutcomeStatus::Planned,
                           fmt::format("dry-run: would close {} as {}", t.artifact_id, cli.close.terminal_kind));
  return tevo_db::ToolEnding::done(std::move(outcome),
                                   close_record(run, t, "close --dry-run", t.registry_session_id, true),
                                   [&cli, &e, verdict] { return base_data(cli, e, true, verdict); });
}

// Closes what the gate allowed: the receipt and the row, then the applied outcome.
tevo_db::ToolEnding close_and_report(const CloseRun& run, const LockedFolder& folder, const CloseEvaluation& e,
                                     TerminalKind kind) {
  const Cli& cli = run.cli;
  const ResolvedTarget& t = e.resolved_target;
  const SysNanos closed_at = now_utc();
  auto merged = close_artifact(cli, run.db, folder, e, kind, closed_at);
  if (!merged) return tevo_db::ToolEnding::error(std::move(merged.error()));
  // the evaluation and the command line outlive the ending, which is printed in run()
  auto data = [&cli, &e, closed_at] { return closed_data(cli, e, closed_at, &e.verdict); };
  auto outcome = CommandOutcome::make(kTool, OutcomeStatus::Applied,
                                      fmt::format("Closed {} as {}", t.artifact_id, cli.close.terminal_kind))
                     .with_change("receipt", display(t.receipt_path), "update");
  return tevo_db::ToolEnding::done(std::move(outcome), close_record(run, t, "close", merged->session_id, false), data);
}

// A close cut short after its receipt: the receipt records this very close, the row does
// not yet. Whatever the document holds now, the close is the one the receipt records
// (its instant, its verdict): its row is written from the closed receipt, which stays as
// it is, so the run lists no change; a dry run says it would close. Error: "database
// artifact upsert failed: {}", as for a close's row (nothing printed or recorded).
tevo_db::ToolEnding complete_cut_short_close(const CloseRun& run, const CloseEvaluation& e) {
  const Cli& cli = run.cli;
  const ResolvedTarget& t = e.resolved_target;
  const ArtifactReceipt& closed = *t.existing_receipt;
  const GateVerdict* verdict = closed.gate_verdict ? &*closed.gate_verdict : nullptr;
  if (cli.common.dry_run) return would_close(run, e, verdict);
  if (auto written = dalm_unfinished::write_receipt_row(run.db, closed); !written)
    return tevo_db::ToolEnding::error(
        Error("database artifact upsert failed: " + written.error().error.outermost(), written.error().error.cause));
  const SysNanos closed_at = *closed.closed_at;
  auto outcome = CommandOutcome::make(kTool, OutcomeStatus::Applied,
                                      fmt::format("Closed {} as {}", t.artifact_id, cli.close.terminal_kind));
  return tevo_db::ToolEnding::done(std::move(outcome), close_record(run, t, "close", closed.session_id, false),
                                   [&cli, &e, closed_at, verdict] { return closed_data(cli, e, closed_at, verdict); });
}

// The evaluation's consequence, decided under the folder's lock and printed after it:
// the completion of a close cut short after its receipt, the denial, the noop, the dry
// run or the close. A receipt that records this very close is judged by its row first:
// not complete, the close was cut short and is completed whatever the gate says of the
// document now; complete, the gate is asked first and the close is then a noop.
tevo_db::ToolEnding act(const CloseRun& run, const LockedFolder& folder, const CloseEvaluation& e, TerminalKind kind) {
  const Cli& cli = run.cli;
  const ResolvedTarget& t = e.resolved_target;
  auto complete = e.same_request ? row_complete(run.db, t) : Result<bool>(false);
  if (!complete) return tevo_db::ToolEnding::error(std::move(complete.error()));
  if (e.same_request && !*complete) return complete_cut_short_close(run, e);
  if (e.verdict.verdict != GateDecision::Allow) {
    const tevo_db::ToolRecord denied{"close", t.registry_session_id, t.artifact_path, cli.common.dry_run, &run.db};
    return tevo_db::ToolEnding::failed_recorded(
        kTool, denied, fmt::format("close denied for {}: {}", t.artifact_id, gate_summary(e.verdict)),
        [&e] { return verdict_to_json(e.verdict); });
  }
  if (*complete) {
    auto outcome = CommandOutcome::make(
        kTool, OutcomeStatus::Noop, fmt::format("close noop: {} already has identical terminal data", t.artifact_id));
    return tevo_db::ToolEnding::done(std::move(outcome), close_record(run, t, "close", t.registry_session_id, false),
                                     [&cli, &e] { return base_data(cli, e, false, &e.verdict); });
  }
  if (cli.common.dry_run) return would_close(run, e, &e.verdict);
  return close_and_report(run, folder, e, kind);
}

}  // namespace

Result<void> run(const Cli& cli, const RunStart& start) {
  auto config = TevoConfig::load(cli.config);
  if (!config) return config_failed(kTool, config.error(), cli.common);
  auto db = tevo_db::TevoDb::open(config->db_path);
  if (!db) {
    const std::string& cause = db.error().outermost();
    return failed_outcome(kTool, "database error: " + cause, cause, cli.common);
  }
  auto kind = parse_terminal_kind(cli.close.terminal_kind);
  if (!kind) return std::unexpected(std::move(kind.error()));
  using dalm_unfinished::FolderUse;
  const FolderUse use = cli.common.explain ? FolderUse::Plan : cli.common.dry_run ? FolderUse::Judge : FolderUse::Write;
  auto locked = evaluate_locked(*db, CloseRequest::from(cli.close, *kind), use);
  if (!locked) {
    if (locked.error().outcome) emit_failed(kTool, locked.error().error.outermost(), cli.common);
    return std::unexpected(std::move(locked.error().error));
  }

  if (cli.common.explain) {
    locked->folder = LockedFolder();
    emit_outcome(
        CommandOutcome::plan(kTool, "Execution plan for dalm-close", plan(cli, *config, locked->evaluation, *kind)),
        cli.common);
    return {};
  }
  const CloseRun close_run{cli, *db, tevo_db::ToolRun::of(*config, kTool, start)};
  tevo_db::ToolEnding ending = act(close_run, locked->folder, locked->evaluation, *kind);
  locked->folder = LockedFolder();  // the other writers of the folder need not wait for the printing
  return tevo_db::end_tool_run(close_run.tool_run, cli.common, std::move(ending));
}

}  // namespace dalm_close

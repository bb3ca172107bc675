#include "execute.h"

#include "cli.h"
#include "dalm_unfinished/receipt_row.h"
#include "dalm_unfinished/spare.h"
#include "dalm_unfinished/unfinished_save.h"
#include "record.h"
#include "registry.h"
#include "tevo_core/files.h"
#include "tevo_core/outcome.h"
#include "tevo_core/version.h"
#include "tevo_core/warn.h"
#include "tevo_db/artifacts.h"
#include "tevo_db/db.h"

#include <cerrno>
#include <memory>
#include <new>
#include <utility>

namespace dalm_save {

using namespace tevo_core;

namespace {

enum class DataFor { DryRun, Noop, Saved };

Json optional_text(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

// The outcome data; which keys appear depends on the kind of outcome. The verdict
// may be large (a reason per placeholder left): built only for the JSON form
// (emit_outcome), and released without allocating should memory run out.
Json outcome_data(const SaveEvaluation& ev, DataFor kind, const std::string& id) {
  Json d = Json::object();
  ReleaseOnThrow keep(d);
  d["artifact_id"] = id;
  d["doc_type"] = ev.request.doc_type;
  d["dry_run"] = kind == DataFor::DryRun;
  Json& gate = d["gate"];
  gate = verdict_to_json(ev.verdict);
  d["output"] = display(ev.output_path);
  d["receipt_path"] = display(ev.receipt_path);
  d["schema_version"] = optional_text(ev.schema_version);
  d["slots_filled"] = ev.slots_filled;
  d["slots_remaining"] = ev.slots_remaining;
  d["slots_total"] = ev.slots_total;
  d["status"] = ev.status;
  d["tool_version"] = kToolVersion;
  if (kind != DataFor::Noop) {
    d["overwrite_class"] = ev.overwrite_class ? Json(json_name(*ev.overwrite_class)) : Json(nullptr);
    d["previous_session_id"] = optional_text(ev.previous_session_id);
    d["template"] = ev.template_name;
  }
  if (kind == DataFor::Saved) {
    d["template_body"] = display(ev.body_path);
    d["template_schema"] = display(ev.schema_path);
  }
  return d;
}

void print_warnings(const GateVerdict& verdict) {
  for (const GateReason& r : verdict.reasons)
    if (r.level == GateReasonLevel::Warn) warn_line("warning: " + r.detail + " (" + r.code + ")");
}

ArtifactReceipt build_receipt(const SaveEvaluation& ev) {
  const ArtifactSaveRequest& req = ev.request;
  ArtifactReceipt r;
  r.artifact_id = ev.artifact_id;
  r.artifact_path = ev.output_path;
  r.doc_type = req.doc_type;
  r.title = req.title;
  r.schema_version = *ev.schema_version;
  r.tool_version = kToolVersion;
  r.bytes_written = ev.rendered_content->size();
  r.slots_total = ev.slots_total;
  r.slots_filled = ev.slots_filled;
  r.has_empty_slots = ev.slots_remaining > 0;
  r.saved_at = now_utc();
  r.agent_id = req.provenance.agent_id;
  r.session_id = req.provenance.session_id;
  r.thread_root_id = req.provenance.thread_root_id;
  r.task_id = req.provenance.task_id;
  if (!req.provenance.source_artifacts.empty()) r.parent_id = req.provenance.source_artifacts.front();
  r.terminal_kind = req.intent.terminal_kind;
  r.status = ev.status;
  r.overwrite_class = ev.overwrite_class;
  r.previous_session_id = ev.previous_session_id;
  return r;
}

// The receipt's text; running out of memory fails as its serialisation does.
Result<std::string> receipt_bytes(const SaveEvaluation& ev) try {
  return write_receipt(build_receipt(ev));
} catch (const std::bad_alloc&) {
  return out_of_memory();
}

// The evaluation, kept for the outcome's data and the verdict, which are built only
// when the outcome is printed, after the folder's lock is dropped.
using Shared = std::shared_ptr<const SaveEvaluation>;

// The data of the outcome of a save of `ev`; `id` is the artifact it names.
tevo_db::OutcomeData data_of(const Shared& ev, DataFor kind, std::string id) {
  return [ev, kind, id = std::move(id)] { return outcome_data(*ev, kind, id); };
}

tevo_db::OutcomeData data_of(const Shared& ev, DataFor kind) { return data_of(ev, kind, ev->artifact_id); }

tevo_db::GateData gate_of(const Shared& ev) {
  return [ev] { return verdict_to_json(ev->verdict); };
}

tevo_db::ToolEnding dry_run_save(const Shared& ev) {
  print_warnings(ev->verdict);
  auto o = CommandOutcome::make(kTool, OutcomeStatus::Planned,
                                "dry-run: would save " + ev->artifact_id + " to " + display(ev->output_path));
  return tevo_db::ToolEnding::done(std::move(o), save_record(ev->request, "save --dry-run", std::nullopt, true),
                                   data_of(ev, DataFor::DryRun));
}

using dalm_unfinished::RowWriteFailure;

// The registry row: the one the save's receipt describes (its parent only when the
// registry knows it).
std::expected<void, RowWriteFailure> register_artifact(tevo_db::TevoDb& db, const SaveEvaluation& ev) try {
  return dalm_unfinished::write_receipt_row(db, build_receipt(ev));
} catch (const std::bad_alloc&) {  // the receipt's texts
  return std::unexpected(RowWriteFailure{false, out_of_memory_error()});
}

// The recorded failed outcome of writing the registry row: "database artifact lookup
// failed: Cannot allocate memory" for a lookup that ran out of memory (it alone fails a
// lookup), else "database artifact upsert failed: {}" (the error's outermost message).
tevo_db::ToolEnding registry_failure(const SaveRun& run, const Shared& shared, const RowWriteFailure& failure,
                                     Registry& reg) {
  const std::string text = failure.lookup ? "database artifact lookup failed: " + sys_message(ENOMEM)
                                          : "database artifact upsert failed: " + failure.error.outermost();
  return with_registry(failure_ending(run, shared->request, text, shared->output_path, gate_of(shared)), reg);
}

// "Saved {id} to {output}": the document `id` names, with its receipt.
tevo_db::ToolEnding saved(const Shared& ev, const std::string& id) {
  auto o = CommandOutcome::make(kTool, OutcomeStatus::Applied, "Saved " + id + " to " + display(ev->output_path))
               .with_change("file", display(ev->output_path), "create")
               .with_change("receipt", display(ev->receipt_path), "create");
  return tevo_db::ToolEnding::done(std::move(o), save_record(ev->request, "save", ev->output_path, false),
                                   data_of(ev, DataFor::Saved, id));
}

// True when the receipt beside the document describes this save, whatever spelling of
// the document it records (it is this document's receipt): its type, title, schema
// version and length (who saved it, its status and a close are not compared).
bool receipt_matches(const SaveEvaluation& ev, const ArtifactReceipt& r) {
  return r.doc_type == ev.request.doc_type && r.title == ev.request.title && r.schema_version == *ev.schema_version &&
         r.bytes_written == ev.rendered_content->size();
}

// True when the registry row of the receipt's id describes the receipt: its title,
// schema version, status, agent and session, and a file path that names the
// receipt's document by components.
bool row_matches(const ArtifactReceipt& r, const std::optional<tevo_db::ArtifactRecord>& row) {
  return row && row->title == r.title && row->schema_version == r.schema_version && row->status == r.status &&
         row->agent_id == r.agent_id && row->session_id == r.session_id &&
         same_document_path(row->file_path, r.artifact_path);
}

tevo_db::ToolEnding noop(const Shared& ev) {
  auto o = CommandOutcome::make(kTool, OutcomeStatus::Noop,
                                "save noop: " + display(ev->output_path) + " already matches requested content");
  return tevo_db::ToolEnding::done(std::move(o), save_record(ev->request, "save", ev->output_path, false),
                                   data_of(ev, DataFor::Noop));
}

Result<void> create_dirs(const SaveEvaluation& ev) {
  if (const Path dir = name_parent(ev.output_path); !dir.empty()) {
    if (auto r = create_dir_all(dir); !r)
      return fail("failed to create output dir '" + display(dir) + "': " + r.error().outermost());
  }
  if (const Path dir = name_parent(ev.receipt_path); !dir.empty()) {
    if (auto r = create_dir_all(dir); !r)
      return fail("failed to create receipt dir '" + display(dir) + "': " + r.error().outermost());
  }
  return {};
}

// The pending document goes once no spare is left for it to keep standing (a spare
// that could not be put back still stands for the receipt until a writer rolls it back).
void drop_pending(const SaveEvaluation& ev, const LockedFolder& folder) {
  if (!dalm_unfinished::find_leftovers(folder, ev.names()).spare) (void)folder.remove(ev.pending_path);
}

// The document and its receipt already stand: the save is a noop unless the row of
// the receipt's id is missing or stale, which is then written alone, from the receipt
// (its spelling, its status: a closed receipt keeps its row complete). Nothing else is
// written, not even what an unfinished save left in a folder that could not be locked:
// the next writer that locks it rolls that back. Judged against the spare of such a
// save, the row is the one that rollback writes again from the spare.
tevo_db::ToolEnding complete_row(const SaveRun& run, const Shared& shared, Registry& reg) {
  const SaveEvaluation& ev = *shared;
  const ArtifactReceipt& receipt = *ev.existing_receipt;
  tevo_db::TevoDb* db = reg.db();
  if (!db) return with_registry(noop(shared), reg);
  auto row = dalm_unfinished::row_in_place(*db, receipt.artifact_id, ev.spare == Spare::Kept ? &receipt : nullptr);
  if (row && row_matches(receipt, *row)) return with_registry(noop(shared), reg);
  // a row that could not be read for want of memory is neither missing nor stale
  if (!row && is_out_of_memory(row.error()))
    return registry_failure(run, shared, RowWriteFailure{true, std::move(row.error())}, reg);
  if (auto written = dalm_unfinished::write_receipt_row(*db, receipt); !written)
    return registry_failure(run, shared, written.error(), reg);
  return with_registry(saved(shared, receipt.artifact_id), reg);
}

// The document as the evaluation read it (the folder's lock has kept it since): none
// when nothing was there.
Result<const std::string*> document_read(const SaveEvaluation& ev) {
  if (!ev.existing_document) return nullptr;
  if (!*ev.existing_document)
    return fail("failed to read existing artifact '" + display(ev.output_path) +
                "': " + ev.existing_document->error().outermost());
  return &**ev.existing_document;
}

// A receipt whose bytes could not be read may hold a close or another agent's claim:
// it is never replaced blind.
tevo_db::ToolEnding unreadable_receipt_ending(const UnreadableReceipt& unreadable) {
  return tevo_db::ToolEnding::failed(
      kTool, Error(unreadable.cause).context("failed to read existing receipt " + display(unreadable.path)));
}

// Writes the receipt, the one it replaces kept as the spare first (a spare from a
// cut-short run already holds what stood before it); whether the spare is empty.
Result<bool> replace_receipt(const SaveEvaluation& ev, const LockedFolder& folder, const std::string& text) {
  bool spare_empty = ev.spare == Spare::Empty;
  const bool made_spare = ev.spare == Spare::None || ev.spare == Spare::Stale;
  if (made_spare) {
    auto kept = dalm_unfinished::keep_spare(folder, ev.receipt_path, ev.spare_path);
    if (!kept) return fail("receipt write failed: " + kept.error().outermost());
    spare_empty = *kept;
  }
  if (auto r = folder.write(ev.receipt_path, text); !r) {
    if (made_spare) (void)folder.remove(ev.spare_path);
    return fail("receipt write failed: " + r.error().outermost());
  }
  return spare_empty;
}

// The writes come in the order receipt, registry row, document. The document is
// written last because it is the one thing a rerun compares by content (a receipt or
// row written last could not tell a cut-short run apart: neither holds a digest of
// the text). The document is written first as its pending copy beside it, and renamed
// into place last: the rename is the document's write, and needs no new blocks. The
// receipt the run replaces stays beside it as the spare until then. A run cut short
// before the rename leaves the old document (or none) with the pending copy and the
// spare beside it: the next run that writes the document rolls the save back
// (dalm_unfinished: the row of the spare's id written again from it, the spare over the
// receipt, the pending copy removed), a run that writes nothing judges against the
// spare in the receipt's place, and so the same request run again is an ordinary
// save, judged against the receipt as it stood before. A failed write puts back what
// the run had written before it, renaming the spare back itself.
// In a folder that could not be locked nothing was rolled back: what is no file of a
// save goes from the reserved names, a stale spare goes, and the spare of an
// unfinished save is kept as it stands, since it holds the receipt this save was
// judged against.
tevo_db::ToolEnding write_save(const SaveRun& run, const Shared& shared, const LockedFolder& folder, Registry& reg) {
  using tevo_db::ToolEnding;
  const SaveEvaluation& ev = *shared;
  auto receipt_text = receipt_bytes(ev);
  if (!receipt_text) return ToolEnding::error(std::move(receipt_text.error()));
  if (auto made = create_dirs(ev); !made) return ToolEnding::error(std::move(made.error()));

  if (!folder.held()) {
    auto cleared = dalm_unfinished::clear_foreign_entries(folder, ev.names());
    if (!cleared) return tevo_db::ToolEnding::failed(kTool, std::move(cleared.error()));
  }
  if (ev.spare == Spare::Stale) {
    if (const int err = folder.remove(ev.spare_path); err != 0 && err != ENOENT)
      return ToolEnding::error(Error("receipt write failed: " + sys_message(err)));
  }
  if (auto r = folder.write(ev.pending_path, *ev.rendered_content); !r)
    return ToolEnding::error(Error("artifact write failed: " + r.error().outermost()));

  tevo_db::TevoDb* db = reg.db();
  std::optional<Result<std::optional<tevo_db::ArtifactRecord>>> row_before;
  if (db) row_before = tevo_db::find_artifact(*db, ev.artifact_id);
  // the row as it stood is put back should the document's rename fail: one that could
  // not be read for want of memory could not be, so the save ends before its receipt
  if (row_before && !*row_before && is_out_of_memory(row_before->error())) {
    row_before.reset();
    drop_pending(ev, folder);
    return registry_failure(run, shared, RowWriteFailure{true, out_of_memory_error()}, reg);
  }
  auto spare_empty = replace_receipt(ev, folder, *receipt_text);
  if (!spare_empty) {
    drop_pending(ev, folder);
    return ToolEnding::error(std::move(spare_empty.error()));
  }
  if (db) {
    if (auto registered = register_artifact(*db, ev); !registered) {
      // Without its row the save did not happen: the receipt goes back as it was, so
      // that the same request saves and registers when it runs again.
      dalm_unfinished::put_back_receipt(folder, ev.receipt_path, ev.spare_path, *spare_empty);
      drop_pending(ev, folder);
      return registry_failure(run, shared, registered.error(), reg);
    }
  }

  if (const int err = folder.rename(ev.pending_path, ev.output_path); err != 0) {
    // The receipt and the row would describe a document that is not there.
    dalm_unfinished::put_back_receipt(folder, ev.receipt_path, ev.spare_path, *spare_empty);
    if (db && row_before && *row_before) put_back_row(*db, ev.artifact_id, **row_before);
    drop_pending(ev, folder);
    return ToolEnding::error(Error("artifact write failed: renaming temp file to " + display(ev.output_path)));
  }
  (void)folder.remove(ev.spare_path);  // the save is whole: nothing is left to roll back
  return with_registry(saved(shared, ev.artifact_id), reg);
}

}  // namespace

tevo_db::ToolEnding execute_save(const SaveRun& run, SaveEvaluation evaluation, bool dry_run,
                                 const LockedFolder& folder, Registry& reg) {
  using tevo_db::ToolEnding;
  const Shared shared = std::make_shared<const SaveEvaluation>(std::move(evaluation));
  const SaveEvaluation& ev = *shared;
  if (dry_run) return dry_run_save(shared);
  if (!ev.rendered_content) return ToolEnding::error(Error("save evaluation did not produce rendered content"));
  if (!ev.schema_version) return ToolEnding::error(Error("save evaluation did not resolve schema version"));
  print_warnings(ev.verdict);

  auto document = document_read(ev);
  if (!document) return ToolEnding::error(std::move(document.error()));
  if (ev.unreadable_receipt) return unreadable_receipt_ending(*ev.unreadable_receipt);

  const std::string& content = *ev.rendered_content;
  if (*document && **document == content && ev.existing_receipt && receipt_matches(ev, *ev.existing_receipt))
    return complete_row(run, shared, reg);
  if (*document && **document != content && !ev.request.constraints.allow_overwrite)
    return with_registry(
        failure_ending(run, ev.request, "artifact already exists with different content: " + display(ev.output_path),
                       ev.output_path, gate_of(shared)),
        reg);
  return write_save(run, shared, folder, reg);
}

}  // namespace dalm_save

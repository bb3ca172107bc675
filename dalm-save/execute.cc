#include "execute.h"

#include "cli.h"
#include "record.h"
#include "restore.h"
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
Json outcome_data(const SaveEvaluation& ev, DataFor kind) {
  Json d = Json::object();
  ReleaseOnThrow keep(d);
  d["artifact_id"] = ev.artifact_id;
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
  return fail(sys_message(ENOMEM));
}

tevo_db::ArtifactRecord build_row(const SaveEvaluation& ev, std::optional<std::string> parent_id) {
  const ArtifactSaveRequest& req = ev.request;
  tevo_db::ArtifactRecord row;
  row.id = ev.artifact_id;
  row.type = req.doc_type;
  row.status = ev.status;
  row.title = req.title;
  row.file_path = ev.output_path;
  row.schema_version = ev.schema_version;
  row.tool_version = kToolVersion;
  row.slots_total = static_cast<std::int64_t>(ev.slots_total);
  row.slots_filled = static_cast<std::int64_t>(ev.slots_filled);
  row.agent_id = req.provenance.agent_id;
  row.session_id = req.provenance.session_id;
  row.parent_id = std::move(parent_id);
  return row;
}

// The evaluation, kept for the outcome's data and the verdict, which are built only
// when the outcome is printed, after the folder's lock is dropped.
using Shared = std::shared_ptr<const SaveEvaluation>;

tevo_db::OutcomeData data_of(const Shared& ev, DataFor kind) {
  return [ev, kind] { return outcome_data(*ev, kind); };
}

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

// The registry row; its parent only when the registry knows the first source.
Result<void> register_artifact(tevo_db::TevoDb& db, const SaveEvaluation& ev) {
  const auto& sources = ev.request.provenance.source_artifacts;
  std::optional<std::string> parent;
  if (!sources.empty()) parent = tevo_db::registered_id(db, sources.front());
  return tevo_db::upsert_artifact(db, build_row(ev, std::move(parent)));
}

tevo_db::ToolEnding saved(const Shared& ev) {
  auto o = CommandOutcome::make(kTool, OutcomeStatus::Applied,
                                "Saved " + ev->artifact_id + " to " + display(ev->output_path))
               .with_change("file", display(ev->output_path), "create")
               .with_change("receipt", display(ev->receipt_path), "create");
  return tevo_db::ToolEnding::done(std::move(o), save_record(ev->request, "save", ev->output_path, false),
                                   data_of(ev, DataFor::Saved));
}

// True when the receipt describes this save: its path (by components), type, title,
// schema version and length (who saved it, its status and a close are not compared).
bool receipt_matches(const SaveEvaluation& ev, const ArtifactReceipt& r) {
  return same_document_path(r.artifact_path, ev.output_path) && r.doc_type == ev.request.doc_type &&
         r.title == ev.request.title && r.schema_version == *ev.schema_version &&
         r.bytes_written == ev.rendered_content->size();
}

// True when the registry row describes this save: its title, file path (by
// components) and schema version.
bool row_matches(const SaveEvaluation& ev, const std::optional<tevo_db::ArtifactRecord>& row) {
  return row && row->title == ev.request.title && same_document_path(row->file_path, display(ev.output_path)) &&
         row->schema_version == ev.schema_version;
}

// The registry as the save found it, opened when first needed: no database when it
// does not open (the save then goes without its row; a database that is there is
// told as "warning: registry not updated: {}").
class Registry {
 public:
  Registry(const TevoConfig& config, std::string id) : config_(config), id_(std::move(id)) {}

  tevo_db::TevoDb* db() {
    open();
    return db_ ? &*db_ : nullptr;
  }
  // The artifact's row before the save (none: no row), or the error of reading it.
  const Result<std::optional<tevo_db::ArtifactRecord>>& row_before() {
    open();
    return row_before_;
  }
  // The connection, handed to the run's ending for its record (none when not opened).
  std::optional<tevo_db::TevoDb> take() { return std::move(db_); }

 private:
  void open() {
    if (tried_) return;
    tried_ = true;
    auto opened = tevo_db::TevoDb::open(config_.db_path);
    if (!opened) {
      if (path_exists(config_.db_path)) warn_line("warning: registry not updated: " + opened.error().outermost());
      return;
    }
    db_ = std::move(*opened);
    row_before_ = tevo_db::find_artifact(*db_, id_);
  }
  const TevoConfig& config_;
  std::string id_;
  bool tried_ = false;
  std::optional<tevo_db::TevoDb> db_;
  Result<std::optional<tevo_db::ArtifactRecord>> row_before_ = std::optional<tevo_db::ArtifactRecord>();
};

// An ending with the run's connection for its record.
tevo_db::ToolEnding with_db(tevo_db::ToolEnding ending, Registry& reg) {
  ending.db = reg.take();
  return ending;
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
// that could not be put back still stands for the receipt in the next run).
void drop_pending(const SaveEvaluation& ev, const LockedFolder& folder) {
  if (folder.probe(ev.spare_path) == ENOENT) (void)folder.remove(ev.pending_path);
}

// What a cut-short run left beside the document goes: the spare first, then the
// pending document, so that a spare never stands without its pending copy.
void drop_leftovers(const SaveEvaluation& ev, const LockedFolder& folder) {
  if (ev.spare != Spare::None) (void)folder.remove(ev.spare_path);
  drop_pending(ev, folder);
}

// The document and its receipt already stand: the save is a noop unless the row is
// missing or stale, which is then written alone. What a cut-short run left goes.
tevo_db::ToolEnding complete_row(const SaveRun& run, const Shared& shared, const LockedFolder& folder, Registry& reg) {
  const SaveEvaluation& ev = *shared;
  tevo_db::TevoDb* db = reg.db();
  if (db && !(reg.row_before() && row_matches(ev, *reg.row_before()))) {
    if (auto upserted = register_artifact(*db, ev); !upserted)
      return with_db(failure_ending(run, ev.request, "database artifact upsert failed: " + upserted.error().outermost(),
                                    ev.output_path, gate_of(shared)),
                     reg);
    drop_leftovers(ev, folder);
    return with_db(saved(shared), reg);
  }
  drop_leftovers(ev, folder);
  return with_db(noop(shared), reg);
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
  const std::string text = "failed to read existing receipt " + display(unreadable.path);
  tevo_db::ToolEnding ending = tevo_db::ToolEnding::failed(kTool, text);
  ending.result = std::unexpected(Error(unreadable.cause).context(text));
  return ending;
}

// Writes the receipt, the one it replaces kept as the spare first (a spare from a
// cut-short run already holds what stood before it); whether the spare is empty.
Result<bool> replace_receipt(const SaveEvaluation& ev, const LockedFolder& folder, const std::string& text) {
  bool spare_empty = ev.spare == Spare::Empty;
  const bool made_spare = ev.spare == Spare::None || ev.spare == Spare::Stale;
  if (made_spare) {
    auto kept = keep_spare(folder, ev.receipt_path, ev.spare_path);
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
// written last because it is the one thing a rerun compares by content: a run cut
// short at any point leaves the old document (or none), so the same request run
// again finds it different and writes all three again. A receipt or row written
// last could not tell such a state apart, since neither holds a digest of the text.
// The document is written first as its pending copy beside it, and renamed into
// place last: the rename is the document's write, and needs no new blocks. The
// receipt the run replaces stays beside it as the spare until then: while the
// pending copy is there, a rerun judges against the spare, as the cut-short run did,
// and a failed write renames it back. A spare from a run that got as far as its
// document is stale and goes before anything is written. A failed write puts back
// what the run had written before it.
tevo_db::ToolEnding write_save(const SaveRun& run, const Shared& shared, const LockedFolder& folder, Registry& reg) {
  using tevo_db::ToolEnding;
  const SaveEvaluation& ev = *shared;
  auto receipt_text = receipt_bytes(ev);
  if (!receipt_text) return ToolEnding::error(std::move(receipt_text.error()));
  if (auto made = create_dirs(ev); !made) return ToolEnding::error(std::move(made.error()));

  if (ev.spare == Spare::Stale) {
    if (const int err = folder.remove(ev.spare_path); err != 0 && err != ENOENT)
      return ToolEnding::error(Error("receipt write failed: " + sys_message(err)));
  }
  if (auto r = folder.write(ev.pending_path, *ev.rendered_content); !r)
    return ToolEnding::error(Error("artifact write failed: " + r.error().outermost()));

  tevo_db::TevoDb* db = reg.db();
  auto spare_empty = replace_receipt(ev, folder, *receipt_text);
  if (!spare_empty) {
    drop_pending(ev, folder);
    return ToolEnding::error(std::move(spare_empty.error()));
  }
  if (db) {
    if (auto upserted = register_artifact(*db, ev); !upserted) {
      // Without its row the save did not happen: the receipt goes back as it was, so
      // that the same request saves and registers when it runs again.
      put_back_receipt(folder, ev.receipt_path, ev.spare_path, *spare_empty);
      drop_pending(ev, folder);
      return with_db(failure_ending(run, ev.request, "database artifact upsert failed: " + upserted.error().outermost(),
                                    ev.output_path, gate_of(shared)),
                     reg);
    }
  }

  if (const int err = folder.rename(ev.pending_path, ev.output_path); err != 0) {
    // The receipt and the row would describe a document that is not there.
    put_back_receipt(folder, ev.receipt_path, ev.spare_path, *spare_empty);
    if (db && reg.row_before()) put_back_row(*db, ev.artifact_id, *reg.row_before());
    drop_pending(ev, folder);
    return ToolEnding::error(Error("artifact write failed: renaming temp file to " + display(ev.output_path)));
  }
  (void)folder.remove(ev.spare_path);  // the save is whole: nothing is left to finish
  return with_db(saved(shared), reg);
}

}  // namespace

tevo_db::ToolEnding execute_save(const SaveRun& run, SaveEvaluation evaluation, bool dry_run,
                                 const LockedFolder& folder) {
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

  Registry reg(run.config, ev.artifact_id);
  const std::string& content = *ev.rendered_content;
  if (*document && **document == content && ev.existing_receipt && receipt_matches(ev, *ev.existing_receipt))
    return complete_row(run, shared, folder, reg);
  if (*document && **document != content && !ev.request.constraints.allow_overwrite)
    return with_db(
        failure_ending(run, ev.request, "artifact already exists with different content: " + display(ev.output_path),
                       ev.output_path, gate_of(shared)),
        reg);
  return write_save(run, shared, folder, reg);
}

}  // namespace dalm_save

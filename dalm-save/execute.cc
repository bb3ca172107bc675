#include "execute.h"

#include "cli.h"
#include "record.h"
#include "restore.h"
#include "tevo_core/atomic_write.h"
#include "tevo_core/files.h"
#include "tevo_core/outcome.h"
#include "tevo_core/version.h"
#include "tevo_core/warn.h"
#include "tevo_db/artifacts.h"
#include "tevo_db/db.h"

#include <cerrno>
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

Result<void> dry_run_save(const SaveRun& run, const SaveEvaluation& ev) {
  print_warnings(ev.verdict);
  auto o = CommandOutcome::make(kTool, OutcomeStatus::Planned,
                                "dry-run: would save " + ev.artifact_id + " to " + display(ev.output_path));
  emit_outcome(
      std::move(o), [&] { return outcome_data(ev, DataFor::DryRun); }, run.common);
  record(run, ev.request, "save --dry-run", std::nullopt, true);
  return {};
}

// The registry row; its parent only when the registry knows the first source.
Result<void> register_artifact(tevo_db::TevoDb& db, const SaveEvaluation& ev) {
  const auto& sources = ev.request.provenance.source_artifacts;
  std::optional<std::string> parent;
  if (!sources.empty()) parent = tevo_db::registered_id(db, sources.front());
  return tevo_db::upsert_artifact(db, build_row(ev, std::move(parent)));
}

Result<void> report_saved(const SaveRun& run, const SaveEvaluation& ev, tevo_db::TevoDb* db) {
  auto o =
      CommandOutcome::make(kTool, OutcomeStatus::Applied, "Saved " + ev.artifact_id + " to " + display(ev.output_path))
          .with_change("file", display(ev.output_path), "create")
          .with_change("receipt", display(ev.receipt_path), "create");
  emit_outcome(
      std::move(o), [&] { return outcome_data(ev, DataFor::Saved); }, run.common);
  record(run, ev.request, "save", ev.output_path, false, db);
  return {};
}

// True when the receipt describes this save: its path, type, title, schema version
// and length (who saved it, its status and a close are not compared).
bool receipt_matches(const SaveEvaluation& ev, const ArtifactReceipt& r) {
  return r.artifact_path.native() == ev.output_path.native() && r.doc_type == ev.request.doc_type &&
         r.title == ev.request.title && r.schema_version == *ev.schema_version &&
         r.bytes_written == ev.rendered_content->size();
}

// True when the registry row describes this save: its title, file path and schema version.
bool row_matches(const SaveEvaluation& ev, const std::optional<tevo_db::ArtifactRecord>& row) {
  return row && row->title == ev.request.title && row->file_path.native() == display(ev.output_path) &&
         row->schema_version == ev.schema_version;
}

// The registry as the save found it, opened when first needed: no database when it
// does not open (the save then goes without its row, silently).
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
  // The connection when one was opened, for recording the run.
  tevo_db::TevoDb* opened() { return db_ ? &*db_ : nullptr; }

 private:
  void open() {
    if (tried_) return;
    tried_ = true;
    if (auto opened = tevo_db::TevoDb::open(config_.db_path)) db_ = std::move(*opened);
    if (db_) row_before_ = tevo_db::find_artifact(*db_, id_);
  }
  const TevoConfig& config_;
  std::string id_;
  bool tried_ = false;
  std::optional<tevo_db::TevoDb> db_;
  Result<std::optional<tevo_db::ArtifactRecord>> row_before_ = std::optional<tevo_db::ArtifactRecord>();
};

// A save is a noop only when everything it would write already stands: the document,
// a receipt that describes it, and (when the database opens) a row that does.
bool already_saved(const SaveEvaluation& ev, const std::optional<std::string>& document, Registry& reg) {
  if (document != *ev.rendered_content) return false;
  if (!ev.existing_receipt || !receipt_matches(ev, *ev.existing_receipt)) return false;
  if (!reg.db()) return true;
  const auto& row = reg.row_before();
  return row && row_matches(ev, *row);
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

}  // namespace

// The writes come in the order receipt, registry row, document. The document is
// written last because it is the one thing a rerun compares by content: a run cut
// short at any point leaves the old document (or none), so the same request run
// again finds it different and writes all three again. A receipt or row written
// last could not tell such a state apart, since neither holds a digest of the text.
// A failed write puts back what the run had written before it.
Result<void> execute_save(const SaveRun& run, SaveEvaluation ev, bool dry_run) {
  if (dry_run) return dry_run_save(run, ev);
  if (!ev.rendered_content) return fail("save evaluation did not produce rendered content");
  if (!ev.schema_version) return fail("save evaluation did not resolve schema version");
  print_warnings(ev.verdict);

  const ArtifactSaveRequest& req = ev.request;
  const std::string& content = *ev.rendered_content;

  // The document as the evaluation read it: the folder's lock has kept it since.
  std::optional<std::string> document;
  if (ev.existing_document) {
    if (!*ev.existing_document)
      return fail("failed to read existing artifact '" + display(ev.output_path) +
                  "': " + ev.existing_document->error().outermost());
    document = std::move(**ev.existing_document);
  }

  Registry reg(run.config, ev.artifact_id);
  if (already_saved(ev, document, reg)) {
    auto o = CommandOutcome::make(kTool, OutcomeStatus::Noop,
                                  "save noop: " + display(ev.output_path) + " already matches requested content");
    emit_outcome(
        std::move(o), [&] { return outcome_data(ev, DataFor::Noop); }, run.common);
    record(run, req, "save", ev.output_path, false, reg.opened());
    return {};
  }
  if (document && *document != content && !req.constraints.allow_overwrite)
    return std::unexpected(record_failure(run, req,
                                          "artifact already exists with different content: " + display(ev.output_path),
                                          ev.output_path, &ev.verdict, reg.opened()));

  auto receipt_text = receipt_bytes(ev);
  if (!receipt_text) return std::unexpected(std::move(receipt_text.error()));
  if (auto made = create_dirs(ev); !made) return made;

  tevo_db::TevoDb* db = reg.db();
  Before receipt_before;
  if (path_exists(ev.receipt_path)) {
    if (auto old = read_regular_file(ev.receipt_path)) receipt_before = std::move(*old);
  }
  if (auto r = atomic_write(ev.receipt_path, *receipt_text); !r)
    return fail("receipt write failed: " + r.error().outermost());

  if (db) {
    if (auto upserted = register_artifact(*db, ev); !upserted) {
      // Without its row the save did not happen: the receipt goes back as it was, so
      // that the same request saves and registers when it runs again.
      put_back_receipt(ev.receipt_path, receipt_before);
      return std::unexpected(record_failure(run, req,
                                            "database artifact upsert failed: " + upserted.error().outermost(),
                                            ev.output_path, &ev.verdict, db));
    }
  }

  if (auto r = atomic_write(ev.output_path, content); !r) {
    // The receipt and the row would describe a document that is not there.
    put_back_receipt(ev.receipt_path, receipt_before);
    if (db && reg.row_before()) put_back_row(*db, ev.artifact_id, *reg.row_before());
    return fail("artifact write failed: " + r.error().outermost());
  }
  return report_saved(run, ev, db);
}

}  // namespace dalm_save

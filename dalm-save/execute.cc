#include "execute.h"

#include "cli.h"
#include "tevo_core/atomic_write.h"
#include "tevo_core/files.h"
#include "tevo_core/outcome.h"
#include "tevo_core/version.h"
#include "tevo_core/warn.h"
#include "tevo_db/artifacts.h"
#include "tevo_db/db.h"
#include "tevo_db/registry_lookup.h"

#include <cerrno>
#include <unistd.h>
#include <utility>

namespace dalm_save {

using namespace tevo_core;

namespace {

enum class DataFor { DryRun, Noop, Saved };

Json optional_text(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

// The outcome data; which keys appear depends on the kind of outcome.
Json outcome_data(const SaveEvaluation& ev, DataFor kind) {
  Json d = {
      {"artifact_id", ev.artifact_id},
      {"doc_type", ev.request.doc_type},
      {"dry_run", kind == DataFor::DryRun},
      {"gate", verdict_to_json(ev.verdict)},
      {"output", display(ev.output_path)},
      {"receipt_path", display(ev.receipt_path)},
      {"schema_version", optional_text(ev.schema_version)},
      {"slots_filled", ev.slots_filled},
      {"slots_remaining", ev.slots_remaining},
      {"slots_total", ev.slots_total},
      {"status", ev.status},
      {"tool_version", kToolVersion},
  };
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

// A file as it stood before the save: its bytes, or none when nothing was there.
using Before = std::optional<std::string>;

// Puts `path` back as it stood: the old bytes written again, or the file removed.
Result<void> put_back(const Path& path, const Before& before) {
  if (before) return atomic_write(path, *before);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return sys_fail(errno, "removing " + display(path));
  return {};
}

Result<void> dry_run_save(const SaveRun& run, const SaveEvaluation& ev) {
  print_warnings(ev.verdict);
  auto o = CommandOutcome::make(kTool, OutcomeStatus::Planned,
                                "dry-run: would save " + ev.artifact_id + " to " + display(ev.output_path))
               .with_data(outcome_data(ev, DataFor::DryRun));
  emit_outcome(o, run.common);
  log_execution(run, ev.request.provenance.session_id, "save --dry-run", 0, std::nullopt, true);
  return {};
}

// The registry row; a database that does not open leaves the save without one, silently.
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
          .with_change("receipt", display(ev.receipt_path), "create")
          .with_data(outcome_data(ev, DataFor::Saved));
  emit_outcome(o, run.common);
  log_execution(run, ev.request.provenance.session_id, "save", 0, ev.output_path, false, db);
  return {};
}

}  // namespace

Result<void> execute_save(const SaveRun& run, SaveEvaluation ev, bool dry_run) {
  if (dry_run) return dry_run_save(run, ev);
  if (!ev.rendered_content) return fail("save evaluation did not produce rendered content");
  if (!ev.schema_version) return fail("save evaluation did not resolve schema version");
  print_warnings(ev.verdict);

  const ArtifactSaveRequest& req = ev.request;
  const std::string& session = req.provenance.session_id;
  const std::string& content = *ev.rendered_content;

  // The document is looked at again: it may have changed since the evaluation.
  Before doc_before;
  if (path_exists(ev.output_path)) {
    auto existing = read_text_file(ev.output_path);
    if (!existing)
      return fail("failed to read existing artifact '" + display(ev.output_path) +
                  "': " + existing.error().outermost());
    if (*existing == content && path_exists(ev.receipt_path)) {
      auto o = CommandOutcome::make(kTool, OutcomeStatus::Noop,
                                    "save noop: " + display(ev.output_path) + " already matches requested content")
                   .with_data(outcome_data(ev, DataFor::Noop));
      emit_outcome(o, run.common);
      log_execution(run, session, "save", 0, ev.output_path, false);
      return {};
    }
    if (*existing != content && !req.constraints.allow_overwrite)
      return std::unexpected(
          fail_with_logging(run, req, "artifact already exists with different content: " + display(ev.output_path),
                            ev.output_path, ev.verdict));
    doc_before = std::move(*existing);
  }

  auto receipt_text = write_receipt(build_receipt(ev));
  if (!receipt_text) return std::unexpected(std::move(receipt_text.error()));

  if (has_parent_dir(ev.output_path)) {
    const Path dir = parent_of(ev.output_path);
    if (auto r = create_dir_all(dir); !r)
      return fail("failed to create output dir '" + display(dir) + "': " + r.error().outermost());
  }
  if (has_parent_dir(ev.receipt_path)) {
    const Path dir = parent_of(ev.receipt_path);
    if (auto r = create_dir_all(dir); !r)
      return fail("failed to create receipt dir '" + display(dir) + "': " + r.error().outermost());
  }

  Before receipt_before;
  if (path_exists(ev.receipt_path)) {
    if (auto old = read_file(ev.receipt_path)) receipt_before = std::move(*old);
  }

  if (auto r = atomic_write(ev.output_path, content); !r)
    return fail("artifact write failed: " + r.error().outermost());
  if (auto r = atomic_write(ev.receipt_path, *receipt_text); !r) {
    // The old receipt describes a document that is no longer there: without it the
    // gates see a missing receipt and the next save writes both again.
    if (::unlink(ev.receipt_path.c_str()) != 0 && errno != ENOENT)
      warn_line("warning: failed to remove stale receipt '" + display(ev.receipt_path) + "': " + sys_message(errno));
    return fail("receipt write failed: " + r.error().outermost());
  }

  // A database that does not open leaves the save without its row, silently.
  std::optional<tevo_db::TevoDb> db;
  if (auto opened = tevo_db::TevoDb::open(run.config.db_path)) db = std::move(*opened);
  if (!db) return report_saved(run, ev, nullptr);
  if (auto upserted = register_artifact(*db, ev); !upserted) {
    // Without its row the save did not happen: the receipt, and with a previous
    // receipt the document it described, are put back, so that the same request
    // saves and registers when it runs again instead of meeting a noop.
    if (auto back = put_back(ev.receipt_path, receipt_before); !back) {
      warn_line("warning: failed to restore receipt '" + display(ev.receipt_path) + "': " + back.error().outermost());
    } else if (receipt_before) {
      if (auto doc_back = put_back(ev.output_path, doc_before); !doc_back)
        warn_line("warning: failed to restore artifact '" + display(ev.output_path) +
                  "': " + doc_back.error().outermost());
    }
    return std::unexpected(fail_with_logging(run, req,
                                             "database artifact upsert failed: " + upserted.error().outermost(),
                                             ev.output_path, ev.verdict, &*db));
  }
  return report_saved(run, ev, &*db);
}

}  // namespace dalm_save

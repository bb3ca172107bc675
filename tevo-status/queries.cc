// artifact and session: one registry row with the facts of its receipt, and the
// counters and recent runs of one session.
#include "run.h"
#include "tevo_core/files.h"
#include "tevo_core/receipt.h"
#include "tevo_core/text.h"

#include <fmt/format.h>

#include <new>

namespace tevo_status {

using tevo_core::Json;
using tevo_core::Result;

namespace {

Json opt_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }
Json opt_json(const std::optional<std::int64_t>& v) { return v ? Json(*v) : Json(nullptr); }

// A text read from the database, as outcome text: bytes that are not UTF-8 (a row
// written by another tool, or damaged) become U+FFFD, as in a path's display form.
Json db_text(const std::string& v) { return Json(tevo_core::lossy_utf8(v)); }
Json db_text(const std::optional<std::string>& v) { return v ? db_text(*v) : Json(nullptr); }

struct ArtifactRow {
  Json data;
  std::optional<std::string> file_path;  // as stored: the receipt is looked up by these bytes
};

// The eleven row keys of an artifact; a column of the wrong kind is an error.
Result<ArtifactRow> artifact_row(const tevo_db::Statement& s) {
  ArtifactRow row;
  Json& o = row.data = Json::object();
  auto text = [&](const char* key, int col) -> Result<void> {
    auto v = s.column_text(col);
    if (!v) return std::unexpected(std::move(v.error()));
    o[key] = db_text(*v);
    return {};
  };
  auto opt_text = [&](const char* key, int col) -> Result<void> {
    auto v = s.column_opt_text(col);
    if (!v) return std::unexpected(std::move(v.error()));
    o[key] = db_text(*v);
    return {};
  };
  auto opt_int = [&](const char* key, int col) -> Result<void> {
    auto v = s.column_opt_int64(col);
    if (!v) return std::unexpected(std::move(v.error()));
    o[key] = opt_json(*v);
    return {};
  };
  for (auto r : {text("id", 0), text("type", 1), text("status", 2), opt_text("title", 3), opt_text("file_path", 4),
                 opt_int("slots_total", 5), opt_int("slots_filled", 6), opt_text("agent_id", 7),
                 opt_text("session_id", 8), text("created_at", 9), text("updated_at", 10)})
    if (!r) return std::unexpected(std::move(r.error()));
  row.file_path = s.column_opt_text(4).value_or(std::nullopt);
  return row;
}

// Adds the thirteen receipt keys when the receipt beside the document reads; else
// nothing, also when memory runs out on the way (the receipt may be large).
void add_receipt_facts(Json& o, const tevo_core::Path& document) {
  const auto path = tevo_core::ArtifactReceipt::sidecar_path(document);
  if (!tevo_core::path_exists(path)) return;
  auto text = read_regular_text(path);
  if (!text) return;
  try {
    auto receipt = tevo_core::read_receipt(*text);  // depth-limited: a runaway nesting is just unreadable
    std::string().swap(*text);
    if (!receipt) return;
    auto whole = tevo_core::receipt_to_json(*receipt);
    if (!whole) return;
    auto& r = *receipt;
    Json out = o;  // the row's few keys; `o` stays as it is unless all goes well
    out["receipt_path"] = tevo_core::display(path);
    out["terminal_kind"] = std::string(tevo_core::json_name(r.terminal_kind));
    // the record's texts are moved: `whole` holds the receipt's own copy
    out["close_summary"] = r.close_summary ? Json(std::move(*r.close_summary)) : Json(nullptr);
    Json proofs = Json::array();
    for (const auto& p : r.proof_paths) proofs.push_back(tevo_core::display(p));
    out["proof_paths"] = std::move(proofs);
    out["blocker_reason"] = opt_json(r.blocker_reason);
    out["decision_needed"] = opt_json(r.decision_needed);
    out["target"] = opt_json(r.target);
    out["closed_at"] = whole->contains("closed_at") ? (*whole)["closed_at"] : Json(nullptr);
    out["has_empty_slots"] = r.has_empty_slots;
    out["gate_verdict"] = r.gate_verdict ? tevo_core::verdict_to_json(*r.gate_verdict) : Json(nullptr);
    out["overwrite_class"] =
        r.overwrite_class ? Json(std::string(tevo_core::json_name(*r.overwrite_class))) : Json(nullptr);
    out["previous_session_id"] = opt_json(r.previous_session_id);
    out["receipt"] = std::move(*whole);
    o = std::move(out);
  } catch (const std::bad_alloc&) {
    return;
  }
}

// Steps through all rows, keeping those `read` can turn into objects; a step error ends the list.
template <class Read>
Json read_rows(tevo_db::Statement& s, Read read) {
  Json rows = Json::array();
  for (;;) {
    auto more = s.step();
    if (!more || !*more) break;
    if (auto row = read(s)) rows.push_back(std::move(*row));
  }
  return rows;
}

Result<Json> counter_row(const tevo_db::Statement& s) {
  auto id = s.column_text(0);
  auto agent = s.column_text(1);
  auto date = s.column_text(2);
  auto seq = s.column_int64(3);
  auto updated = s.column_text(4);
  if (!id || !agent || !date || !seq || !updated) return tevo_core::fail("unreadable counter row");
  return Json{{"agent_id", db_text(*agent)},
              {"date", db_text(*date)},
              {"id", db_text(*id)},
              {"seq", *seq},
              {"updated_at", db_text(*updated)}};
}

Result<Json> exec_row(const tevo_db::Statement& s) {
  auto tool = s.column_text(0);
  auto command = s.column_opt_text(1);
  auto exit_code = s.column_opt_int64(2);
  auto duration = s.column_opt_int64(3);
  auto timestamp = s.column_text(4);
  if (!tool || !command || !exit_code || !duration || !timestamp) return tevo_core::fail("unreadable execution row");
  return Json{{"command", db_text(*command)},
              {"duration_ms", opt_json(*duration)},
              {"exit_code", opt_json(*exit_code)},
              {"timestamp", db_text(*timestamp)},
              {"tool", db_text(*tool)}};
}

// Prepares `sql` with `pattern` bound as ?1.
Result<tevo_db::Statement> prepare_like(TevoDb& db, const char* sql, const std::string& pattern) {
  auto stmt = db.prepare(sql);
  if (!stmt) return stmt;
  if (auto b = stmt->bind_text(1, pattern); !b) return std::unexpected(std::move(b.error()));
  return stmt;
}

}  // namespace

int cmd_artifact(const TevoConfig& cfg, const CommonArgs& common, const std::string& code) {
  auto db = open_or_report(cfg, common);
  if (!db) return kFailed;
  auto lookup = [&]() -> Result<ArtifactRow> {
    auto stmt = db->prepare(
        "SELECT id, type, status, title, file_path, slots_total, slots_filled, agent_id, session_id, created_at, "
        "updated_at FROM artifact_registry WHERE id = ?1");
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    if (auto b = stmt->bind_text(1, code); !b) return std::unexpected(std::move(b.error()));
    if (auto q = stmt->query_one(); !q) return std::unexpected(std::move(q.error()));
    return artifact_row(*stmt);
  };
  auto row = lookup();
  if (!row) {
    tevo_core::emit_failed(kTool, fmt::format("Artifact '{}' not found", code), common);
    return kNotFound;
  }
  Json data = std::move(row->data);
  if (row->file_path) add_receipt_facts(data, tevo_core::Path(*row->file_path));
  const std::string status = data["status"].is_string() ? data["status"].get<std::string>() : "unknown";
  auto o = outcome(OutcomeStatus::Applied, fmt::format("Artifact {}: {}", code, status)).with_data(std::move(data));
  return tevo_core::emit_outcome(o, common);
}

int cmd_session(const TevoConfig& cfg, const CommonArgs& common, const std::string& session) {
  auto db = open_or_report(cfg, common);
  if (!db) return kFailed;
  // not escaped: "%" and "_" in the text keep their LIKE meaning
  const std::string pattern = "%" + session + "%";
  auto query_error = [&](const tevo_core::Error& e) {
    return tevo_core::emit_failed(kTool, "Query error: " + tevo_core::lossy_utf8(e.outermost()), common);
  };
  auto counters_stmt =
      prepare_like(*db, "SELECT id, agent_id, date, seq, updated_at FROM counters WHERE id LIKE ?1", pattern);
  if (!counters_stmt) return query_error(counters_stmt.error());
  Json counters = read_rows(*counters_stmt, counter_row);
  auto exec_stmt = prepare_like(*db,
                                "SELECT tool, command, exit_code, duration_ms, timestamp FROM execution_log "
                                "WHERE session_id LIKE ?1 ORDER BY timestamp DESC LIMIT 10",
                                pattern);
  if (!exec_stmt) return query_error(exec_stmt.error());
  Json execs = read_rows(*exec_stmt, exec_row);

  if (counters.empty() && execs.empty()) {
    tevo_core::emit_failed(kTool, fmt::format("Session '{}' not found", session), common);
    return kNotFound;
  }
  const std::string summary =
      fmt::format("Session {}: {} counter(s), {} execution(s)", session, counters.size(), execs.size());
  Json data = {{"counters", std::move(counters)}, {"recent_executions", std::move(execs)}, {"session", session}};
  return tevo_core::emit_outcome(outcome(OutcomeStatus::Applied, summary).with_data(std::move(data)), common);
}

}  // namespace tevo_status

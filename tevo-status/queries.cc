#include "queries.h"

#include "run.h"
#include "tevo_core/files.h"
#include "tevo_core/finish.h"
#include "tevo_core/json_write.h"
#include "tevo_core/outcome.h"
#include "tevo_core/receipt.h"
#include "tevo_core/text.h"
#include "tevo_db/artifacts.h"
#include "tevo_db/counters.h"
#include "tevo_db/execution_log.h"

#include <fmt/format.h>

#include <new>
#include <utility>

namespace tevo_status {

using tevo_core::CommandOutcome;
using tevo_core::Json;
using tevo_core::OutcomeStatus;

namespace {

Json opt_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }
Json opt_json(const std::optional<std::int64_t>& v) { return v ? Json(*v) : Json(nullptr); }

// A text read from the database, as outcome text: bytes that are not UTF-8 (a row
// written by another tool, or damaged) become U+FFFD, as in a path's display form.
Json db_text(const std::string& v) { return Json(tevo_core::lossy_utf8(v)); }
Json db_text(const std::optional<std::string>& v) { return v ? db_text(*v) : Json(nullptr); }

// The eleven row keys of an artifact.
Json row_data(const tevo_db::ArtifactStatusRow& r) {
  return {{"agent_id", db_text(r.agent_id)},
          {"created_at", db_text(r.created_at)},
          {"file_path", db_text(r.file_path)},
          {"id", db_text(r.id)},
          {"session_id", db_text(r.session_id)},
          {"slots_filled", opt_json(r.slots_filled)},
          {"slots_total", opt_json(r.slots_total)},
          {"status", db_text(r.status)},
          {"title", db_text(r.title)},
          {"type", db_text(r.type)},
          {"updated_at", db_text(r.updated_at)}};
}

// `e` when it is running out of memory, which tells nothing of what was read; any
// other failure leaves the answer as it is.
tevo_core::Result<void> memory_only(tevo_core::Error e) {
  if (tevo_core::is_out_of_memory(e)) return std::unexpected(std::move(e));
  return {};
}

// Adds the thirteen receipt keys when the receipt beside the document reads; else
// nothing (no receipt, one that cannot be read or is not a receipt). Error: "Cannot
// allocate memory" when memory runs out on the way (the receipt may be large).
tevo_core::Result<void> add_receipt_facts(Json& o, const tevo_core::Path& document) try {
  const auto path = tevo_core::ArtifactReceipt::sidecar_path(document);
  if (!tevo_core::path_exists(path)) return {};
  auto text = tevo_core::read_regular_text_file(path);
  if (!text) return memory_only(std::move(text.error()));
  auto receipt = tevo_core::read_receipt(*text);  // depth-limited: a runaway nesting is just unreadable
  std::string().swap(*text);
  if (!receipt) return memory_only(std::move(receipt.error()));
  auto whole = tevo_core::receipt_to_json(*receipt);
  if (!whole) return memory_only(std::move(whole.error()));
  tevo_core::ReleaseOnThrow keep_whole(*whole);
  auto& r = *receipt;
  Json out = o;  // the row's few keys; `o` stays as it is unless all goes well
  tevo_core::ReleaseOnThrow keep_out(out);
  out["receipt_path"] = tevo_core::display(path);
  out["terminal_kind"] = std::string(tevo_core::json_name(r.terminal_kind));
  // the record's texts are moved: `whole` holds the receipt's own copy
  out["close_summary"] = r.close_summary ? Json(std::move(*r.close_summary)) : Json(nullptr);
  Json& proofs = out["proof_paths"];
  proofs = Json::array();
  for (const auto& p : r.proof_paths) proofs.push_back(tevo_core::display(p));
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
  return {};
} catch (const std::bad_alloc&) {
  return tevo_core::out_of_memory();
}

Json counter_json(const tevo_db::CounterRow& c) {
  return Json{{"agent_id", db_text(c.agent_id)},
              {"date", db_text(c.date)},
              {"id", db_text(c.id)},
              {"seq", c.seq},
              {"updated_at", db_text(c.updated_at)}};
}

Json execution_json(const tevo_db::ExecutionRow& e) {
  return Json{{"command", db_text(e.command)},
              {"duration_ms", opt_json(e.duration_ms)},
              {"exit_code", opt_json(e.exit_code)},
              {"timestamp", db_text(e.timestamp)},
              {"tool", db_text(e.tool)}};
}

template <class Row, class Show>
Json json_rows(const std::vector<Row>& rows, Show show) {
  Json out = Json::array();
  tevo_core::ReleaseOnThrow keep(out);
  for (const auto& r : rows) out.push_back(show(r));
  return out;
}

// The row's keys and, when its receipt reads, the receipt's. Error: running out of
// memory, in the row's keys or the receipt's.
tevo_core::Result<Json> artifact_data(const tevo_db::ArtifactStatusRow& row) try {
  Json data = row_data(row);
  tevo_core::ReleaseOnThrow keep(data);
  // the receipt is looked up by the path's bytes as stored
  if (row.file_path) {
    if (auto added = add_receipt_facts(data, tevo_core::Path(*row.file_path)); !added) {
      tevo_core::release_json(data);
      return std::unexpected(std::move(added.error()));
    }
  }
  return data;
} catch (const std::bad_alloc&) {
  return tevo_core::out_of_memory();
}

}  // namespace

int cmd_artifact(const TevoConfig& cfg, const CommonArgs& common, const std::string& code) {
  auto db = open_or_report(cfg, common);
  if (!db) return kFailed;
  // a row that could not be read for want of memory may well be there: no "not found"
  auto row = tevo_db::find_artifact_status(*db, code);
  if (!row && tevo_core::is_out_of_memory(row.error())) return query_error(common, row.error());
  if (!row || !*row) {
    tevo_core::emit_failed(kTool, fmt::format("Artifact '{}' not found", code), common);
    return kNotFound;
  }
  auto data = artifact_data(**row);
  row = std::optional<tevo_db::ArtifactStatusRow>();  // its texts are in the data now
  if (!data) return query_error(common, data.error());
  // the status and the summary may be as large as the row: running out of memory here
  // goes to the run's memory guard, the data released on the way
  tevo_core::ReleaseOnThrow keep(*data);
  const std::string status = (*data)["status"].is_string() ? (*data)["status"].get<std::string>() : "unknown";
  auto o = CommandOutcome::make(kTool, OutcomeStatus::Applied, fmt::format("Artifact {}: {}", code, status))
               .with_data(std::move(*data));
  return tevo_core::emit_outcome(o, common);
}

int cmd_session(const TevoConfig& cfg, const CommonArgs& common, const std::string& session) {
  auto db = open_or_report(cfg, common);
  if (!db) return kFailed;
  // not escaped: "%" and "_" in the text keep their LIKE meaning
  const std::string pattern = "%" + session + "%";
  // rows that could not be read for want of memory are never left out: the run fails,
  // here or, for the rows' copies and the outcome, in the run's memory guard
  Json counters, execs;
  tevo_core::ReleaseOnThrow keep_counters(counters);
  tevo_core::ReleaseOnThrow keep_execs(execs);
  {
    auto counter_rows = tevo_db::counters_like(*db, pattern);
    if (!counter_rows) return query_error(common, counter_rows.error());
    counters = json_rows(*counter_rows, counter_json);
  }
  {
    auto exec_rows = tevo_db::recent_executions_like(*db, pattern);
    if (!exec_rows) return query_error(common, exec_rows.error());
    execs = json_rows(*exec_rows, execution_json);
  }

  if (counters.empty() && execs.empty()) {
    tevo_core::emit_failed(kTool, fmt::format("Session '{}' not found", session), common);
    return kNotFound;
  }
  const std::string summary =
      fmt::format("Session {}: {} counter(s), {} execution(s)", session, counters.size(), execs.size());
  Json data = {{"counters", std::move(counters)}, {"recent_executions", std::move(execs)}, {"session", session}};
  tevo_core::ReleaseOnThrow keep(data);
  return tevo_core::emit_outcome(
      CommandOutcome::make(kTool, OutcomeStatus::Applied, summary).with_data(std::move(data)), common);
}

}  // namespace tevo_status

#include "dalm_close/evaluation.h"

#include "dalm_unfinished/unfinished_save.h"
#include "tevo_core/close_gate.h"
#include "tevo_core/document.h"
#include "tevo_core/files.h"
#include "tevo_core/text.h"
#include "tevo_db/artifacts.h"

#include <fmt/format.h>

namespace dalm_close {

using tevo_core::display;
using tevo_core::fail;

std::string query_failure(std::string_view what, const tevo_core::Error& e) {
  return fmt::format("failed to query artifact '{}' from registry: {}", what, e.outermost());
}

namespace {

bool same_paths(const std::vector<Path>& a, const std::vector<Path>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!tevo_core::components_equal(a[i], b[i])) return false;
  return true;
}

bool same_close(const ArtifactReceipt& r, const CloseRequest& q) {
  return r.terminal_kind == q.terminal_kind && r.close_summary && *r.close_summary == q.summary &&
         same_paths(r.proof_paths, q.proof_paths) && r.blocker_reason == q.blocker_reason &&
         r.decision_needed == q.decision_needed && r.target == q.target;
}

}  // namespace

CloseRequest CloseRequest::from(const tevo_core::CloseArgs& args, TerminalKind kind) {
  return {kind,
          args.summary,
          args.proof_path,
          args.artifact_id,
          args.artifact_path,
          args.blocker_reason,
          args.decision_needed,
          args.target};
}

Result<TerminalKind> parse_terminal_kind(std::string_view text) {
  if (text == "done") return TerminalKind::Done;
  if (text == "blocked") return TerminalKind::Blocked;
  if (text == "escalation") return TerminalKind::Escalation;
  return fail(fmt::format("invalid terminal kind '{}': expected done, blocked, or escalation", text));
}

namespace {

// The document's receipt, as a run that rolls nothing back takes it: the spare while a
// save is unfinished beside the document (an empty spare: no receipt; `spare` says which
// was read). None without one.
Result<std::optional<ArtifactReceipt>> read_receipt_of(const tevo_core::LockedFolder& at, const Path& document,
                                                       bool& spare) {
  const auto in_place = dalm_unfinished::receipt_in_place(at, dalm_unfinished::ReservedNames::of(document));
  spare = in_place.spare;
  if (!at.exists(in_place.path)) return std::nullopt;
  auto text = in_place.spare ? at.read_own_regular(in_place.path) : at.read_regular(in_place.path);
  if (text && !tevo_core::valid_utf8(*text)) text = fail(tevo_core::kInvalidUtf8);
  if (!text)
    return fail(fmt::format("failed to read receipt '{}': {}", display(in_place.path), text.error().outermost()));
  if (in_place.spare && text->empty()) return std::nullopt;
  auto receipt = tevo_core::read_receipt(*text);
  if (!receipt && tevo_core::is_out_of_memory(receipt.error()))  // not read, which is not "not a receipt"
    return fail(fmt::format("failed to read receipt '{}': {}", display(in_place.path), receipt.error().outermost()),
                tevo_core::Cause::OutOfMemory);
  if (!receipt)
    return fail(fmt::format("failed to parse receipt '{}': {}", display(in_place.path), receipt.error().outermost()));
  return std::move(*receipt);
}

// The artifact the receipt beside the document names: its artifact_id, with that id's
// row read as a lookup by id reads it (a missing row is no error: the close writes it);
// for the spare of an unfinished save, the row its rollback would write again from it.
// `what` names the lookup in its failure.
Result<void> settle_by_receipt(TevoDb& db, const ArtifactReceipt& receipt, std::string_view what, ResolvedTarget& t) {
  t.artifact_id = receipt.artifact_id;
  t.registry_session_id.reset();
  if (t.receipt_is_spare) {
    auto rolled_back = dalm_unfinished::row_in_place(db, t.artifact_id, &receipt);
    if (!rolled_back) return fail(query_failure(what, rolled_back.error()), rolled_back.error().cause);
    if (*rolled_back) t.registry_session_id = std::move((*rolled_back)->session_id);
    return {};
  }
  auto row = tevo_db::load_registry_by_id(db, t.artifact_id);
  if (!row) return fail(query_failure(what, row.error()));
  if (*row) t.registry_session_id = std::move((*row)->session_id);
  return {};
}

// The artifact a path names when no receipt stands beside it: the registry's row of
// that path's text, else the path's file stem.
Result<void> settle_by_path(TevoDb& db, const Path& path, ResolvedTarget& t) {
  auto row = tevo_db::load_registry_by_path(db, path);
  if (!row) return fail(query_failure(display(path), row.error()));
  if (*row) {
    t.artifact_id = std::move((*row)->id);
    t.registry_session_id = std::move((*row)->session_id);
    return {};
  }
  t.artifact_id = tevo_core::file_stem(path).value_or("artifact");
  if (!tevo_core::valid_utf8(t.artifact_id)) t.artifact_id = "artifact";
  return {};
}

}  // namespace

Result<ResolvedTarget> resolve_target(TevoDb& db, const CloseRequest& request, const tevo_core::LockedFolder* folder) {
  const tevo_core::LockedFolder by_path;
  const tevo_core::LockedFolder& at = folder ? *folder : by_path;
  ResolvedTarget t;
  if (request.artifact_id) {
    auto row = tevo_db::load_registry_by_id(db, *request.artifact_id);
    if (!row) return fail(query_failure(*request.artifact_id, row.error()));
    if (!*row) return fail(fmt::format("artifact '{}' not found in registry", *request.artifact_id));
    t.artifact_id = std::move((*row)->id);
    t.artifact_path = Path((*row)->file_path);
    t.registry_session_id = std::move((*row)->session_id);
  } else if (request.artifact_path) {
    t.artifact_path = *request.artifact_path;
  } else {
    return fail("an artifact id or path is required");
  }
  t.receipt_path = ArtifactReceipt::sidecar_path(t.artifact_path);

  // the receipt first: a broken receipt is reported even when the document is unreadable too
  auto receipt = read_receipt_of(at, t.artifact_path, t.receipt_is_spare);
  if (!receipt) return std::unexpected(std::move(receipt.error()));
  t.existing_receipt = std::move(*receipt);
  // The receipt settles the artifact, by id as by path: the one it names is closed, so
  // that the outcome, the record and the row written name that one.
  Result<void> settled;
  if (!request.artifact_id && t.existing_receipt)
    settled = settle_by_receipt(db, *t.existing_receipt, display(t.artifact_path), t);
  else if (!request.artifact_id)
    settled = settle_by_path(db, t.artifact_path, t);
  else if (t.existing_receipt && (t.existing_receipt->artifact_id != t.artifact_id || t.receipt_is_spare))
    settled = settle_by_receipt(db, *t.existing_receipt, *request.artifact_id, t);
  if (!settled) return std::unexpected(std::move(settled.error()));

  t.artifact_exists = at.exists(t.artifact_path);
  if (t.artifact_exists) {
    auto text = at.read_regular_text(t.artifact_path);
    if (!text)
      return fail(fmt::format("failed to read artifact '{}': {}", display(t.artifact_path), text.error().outermost()));
    // its slots are counted as part of reading it: too large for memory, it is unreadable
    auto counts = tevo_core::count_slots(*text);
    if (!counts)
      return fail(
          fmt::format("failed to read artifact '{}': {}", display(t.artifact_path), counts.error().outermost()));
    t.slots_total = counts->total;
    t.slots_filled = counts->filled;
  } else if (t.existing_receipt) {
    t.slots_total = t.existing_receipt->slots_total;
    t.slots_filled = t.existing_receipt->slots_filled;
  }
  return t;
}

Result<CloseEvaluation> evaluate_close_request(TevoDb& db, const CloseRequest& request,
                                               const tevo_core::LockedFolder* folder) {
  auto target = resolve_target(db, request, folder);
  if (!target) return std::unexpected(std::move(target.error()));
  CloseEvaluation e;
  e.resolved_target = std::move(*target);
  const auto& receipt = e.resolved_target.existing_receipt;
  // a close is what sets closed_at; a saved receipt may say "complete" without one
  e.already_closed = receipt && receipt->closed_at.has_value();
  e.same_request = e.already_closed && same_close(*receipt, request);

  tevo_core::CloseGateInput in;
  in.terminal_kind = request.terminal_kind;
  in.summary = request.summary;
  in.proof_paths = request.proof_paths;
  in.blocker_reason = request.blocker_reason;
  in.decision_needed = request.decision_needed;
  in.target = request.target;
  in.slots_total = e.resolved_target.slots_total;
  in.slots_filled = e.resolved_target.slots_filled;
  in.artifact_exists = e.resolved_target.artifact_exists;
  in.receipt_exists = receipt.has_value();
  in.already_closed = e.already_closed;
  in.same_request = e.same_request;
  e.verdict = tevo_core::build_close_verdict(in);
  return e;
}

}  // namespace dalm_close

/*
 * Reads and writes the receipt JSON kept beside a saved document. A field table drives the strict
 * reader. receipt_value builds the JSON by hand in declared key order and is templated on the JSON
 * type, so the ordered file form of write_receipt and the sorted form of receipt_to_json share one
 * builder. The embedded gate verdict comes from the shared verdict builder. Each path is checked
 * for UTF-8 and NUL bytes before it is written, and running out of memory in either writer becomes
 * the out-of-memory error.
 */
#include "tevo_core/receipt.h"

#include "tevo_core/gate_verdict_record.h"
#include "tevo_core/text.h"

#include <cerrno>
#include <new>

namespace tevo_core {

namespace json_read {

// Required keys must be present. Optional keys may be missing or null, and both read as absent.
// proof_paths is defaulted, so a missing key reads as an empty list; this matches the writer
// leaving an empty list out.
template <>
struct Record<ArtifactReceipt> {
  using R = ArtifactReceipt;
  static constexpr std::string_view name = "struct ArtifactReceipt";
  static constexpr Field<R> fields[] = {
      required<&R::artifact_id>("artifact_id"),
      required<&R::artifact_path>("artifact_path"),
      required<&R::doc_type>("doc_type"),
      required<&R::title>("title"),
      required<&R::schema_version>("schema_version"),
      required<&R::tool_version>("tool_version"),
      required<&R::bytes_written>("bytes_written"),
      required<&R::slots_total>("slots_total"),
      required<&R::slots_filled>("slots_filled"),
      required<&R::has_empty_slots>("has_empty_slots"),
      required<&R::saved_at>("saved_at"),
      required<&R::agent_id>("agent_id"),
      required<&R::session_id>("session_id"),
      optional<&R::thread_root_id>("thread_root_id"),
      optional<&R::task_id>("task_id"),
      optional<&R::parent_id>("parent_id"),
      required<&R::terminal_kind>("terminal_kind"),
      required<&R::status>("status"),
      optional<&R::overwrite_class>("overwrite_class"),
      optional<&R::previous_session_id>("previous_session_id"),
      optional<&R::closed_at>("closed_at"),
      optional<&R::close_summary>("close_summary"),
      defaulted<&R::proof_paths>("proof_paths"),
      optional<&R::blocker_reason>("blocker_reason"),
      optional<&R::decision_needed>("decision_needed"),
      optional<&R::target>("target"),
      optional<&R::gate_verdict>("gate_verdict"),
  };
};

}  // namespace json_read

namespace {

// The text of a path written into a receipt, or why it cannot be.
Result<std::string> path_text(const Path& p) {
  // UTF-8 is checked first, so a path that fails both checks reports invalid UTF-8.
  if (!valid_utf8(p.native())) return fail("path contains invalid UTF-8 characters");
  if (has_nul(p)) return fail("path contains a NUL byte");
  return p.native();
}

// Every path is converted before the object is started, so a bad artifact or proof path fails the
// call before any member is written.
template <class J>
Result<J> receipt_value(const ArtifactReceipt& r) {
  auto artifact_path = path_text(r.artifact_path);
  if (!artifact_path) return std::unexpected(artifact_path.error());
  J proof_paths = J::array();
  // Per ReleaseOnThrow's contract, what was built is released without allocating if a later step
  // throws.
  ReleaseOnThrow keep_paths(proof_paths);
  for (const auto& p : r.proof_paths) {
    auto text = path_text(p);
    if (!text) return std::unexpected(text.error());
    proof_paths.push_back(std::move(*text));
  }
  J j = J::object();
  ReleaseOnThrow keep(j);
  // An absent optional is left out rather than written as null.
  auto put_opt = [&j](const char* key, const std::optional<std::string>& v) {
    if (v) j[key] = *v;
  };
  j["artifact_id"] = r.artifact_id;
  j["artifact_path"] = std::move(*artifact_path);
  j["doc_type"] = r.doc_type;
  j["title"] = r.title;
  j["schema_version"] = r.schema_version;
  j["tool_version"] = r.tool_version;
  j["bytes_written"] = r.bytes_written;
  j["slots_total"] = r.slots_total;
  j["slots_filled"] = r.slots_filled;
  j["has_empty_slots"] = r.has_empty_slots;
  // Times are written in UTC with the fewest fraction digits, as receipt_test shows: 120 ms gives
  // ".120".
  j["saved_at"] = rfc3339_utc(r.saved_at);
  j["agent_id"] = r.agent_id;
  j["session_id"] = r.session_id;
  put_opt("thread_root_id", r.thread_root_id);
  put_opt("task_id", r.task_id);
  put_opt("parent_id", r.parent_id);
  j["terminal_kind"] = gate_verdict_detail::name_value<J>(r.terminal_kind);
  j["status"] = r.status;
  if (r.overwrite_class) j["overwrite_class"] = gate_verdict_detail::name_value<J>(*r.overwrite_class);
  put_opt("previous_session_id", r.previous_session_id);
  if (r.closed_at) j["closed_at"] = rfc3339_utc(*r.closed_at);
  put_opt("close_summary", r.close_summary);
  // An empty list is left out of the output; the reader's defaulted field brings it back as empty.
  if (!r.proof_paths.empty()) {
    // The member is created first and then filled by a move, as in verdict_value, so the built
    // list is not copied.
    J& member = j["proof_paths"];
    member = std::move(proof_paths);
  }
  put_opt("blocker_reason", r.blocker_reason);
  put_opt("decision_needed", r.decision_needed);
  put_opt("target", r.target);
  if (r.gate_verdict) {
    J& member = j["gate_verdict"];
    member = gate_verdict_detail::verdict_value<J>(*r.gate_verdict);
  }
  return j;
}

// A slash is added only when dir lacks one; an empty dir gives the bare name. For example, "out"
// and "x.json" give "out/x.json".
Path joined(std::string dir, const std::string& name) {
  if (dir.empty()) return Path(name);
  if (dir.back() != '/') dir += '/';
  return Path(dir + name);
}

}  // namespace

std::string_view label(GateDecision d) {
  static constexpr std::string_view names[] = {"Allow", "Deny", "NeedsAgentReview"};
  // Indexes by the enum's value, so this array must follow the enum's declared order.
  return names[static_cast<std::size_t>(d)];
}

std::string_view label(TerminalKind k) {
  static constexpr std::string_view names[] = {"None", "Done", "Blocked", "Escalation"};
  return names[static_cast<std::size_t>(k)];
}

// Example: "out/doc.md" has the name "doc.md" and the parent "out", giving
// "out/doc.md.receipt.json". With no file name, as for "out/..", the receipt goes inside the path
// itself: "out/../artifact.receipt.json".
Path ArtifactReceipt::sidecar_path(const Path& document) {
  const auto name = file_name(document);
  const std::string receipt_name = (name && valid_utf8(*name) ? *name : std::string("artifact")) + ".receipt.json";
  if (!name) return joined(document.native(), receipt_name);
  return joined(name_parent(document).native(), receipt_name);
}

Result<ArtifactReceipt> read_receipt(std::string_view json) {
  return json_read::read_json<ArtifactReceipt>(json, json_read::kSaveRecordMaxDepth);
}

// The function-try-block turns a bad_alloc thrown anywhere in building or writing into the
// out-of-memory error.
Result<std::string> write_receipt(const ArtifactReceipt& receipt) try {
  auto value = receipt_value<OrderedJson>(receipt);
  if (!value) return std::unexpected(value.error());
  // The ordered value keeps the declared key order, with two-space indentation.
  auto text = write_json(*value, /*pretty=*/true);
  release_json(*value);
  return text;
} catch (const std::bad_alloc&) {
  return out_of_memory();
}

// Same builder on the sorted Json type; path errors pass through unchanged.
Result<Json> receipt_to_json(const ArtifactReceipt& receipt) try {
  return receipt_value<Json>(receipt);
} catch (const std::bad_alloc&) {
  return out_of_memory();
}

}  // namespace tevo_core

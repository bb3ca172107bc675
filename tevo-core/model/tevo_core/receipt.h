// The receipt that lives beside every saved document (the gate verdict it may hold
// is in gate_verdict.h).
#pragma once

#include "tevo_core/clock.h"
#include "tevo_core/error.h"
#include "tevo_core/gate_verdict.h"
#include "tevo_core/json_read.h"
#include "tevo_core/json_write.h"
#include "tevo_core/paths.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tevo_core {

// The end state of an artifact.
enum class TerminalKind { None, Done, Blocked, Escalation };
// The kind of overwrite a save made.
enum class OverwriteClass { SelfUpdate, StaleSessionUpdate, ForeignOverwrite, MissingReceipt };

template <>
struct JsonEnum<TerminalKind> {
  static constexpr std::string_view type = "TerminalKind";
  static constexpr std::array<std::string_view, 4> names = {"none", "done", "blocked", "escalation"};
};
template <>
struct JsonEnum<OverwriteClass> {
  static constexpr std::string_view type = "OverwriteClass";
  static constexpr std::array<std::string_view, 4> names = {"SELF_UPDATE", "STALE_SESSION_UPDATE", "FOREIGN_OVERWRITE",
                                                            "MISSING_RECEIPT"};
};

// The display names: "None", "Done", "Blocked", "Escalation".
std::string_view label(TerminalKind k);

// The receipt beside a saved document; members in the JSON key order.
struct ArtifactReceipt {
  std::string artifact_id;
  Path artifact_path;
  std::string doc_type;
  std::string title;
  std::string schema_version;
  std::string tool_version;
  std::uint64_t bytes_written = 0;
  std::uint64_t slots_total = 0;
  std::uint64_t slots_filled = 0;
  bool has_empty_slots = false;
  SysNanos saved_at{};
  std::string agent_id;
  std::string session_id;
  std::optional<std::string> thread_root_id;
  std::optional<std::string> task_id;
  std::optional<std::string> parent_id;
  TerminalKind terminal_kind = TerminalKind::None;
  std::string status;  // "created", "in_progress" or "complete"
  std::optional<OverwriteClass> overwrite_class;
  std::optional<std::string> previous_session_id;
  std::optional<SysNanos> closed_at;
  std::optional<std::string> close_summary;
  std::vector<Path> proof_paths;
  std::optional<std::string> blocker_reason;
  std::optional<std::string> decision_needed;
  std::optional<std::string> target;
  std::optional<GateVerdict> gate_verdict;

  bool operator==(const ArtifactReceipt&) const = default;

  // The receipt path of a document: its file name plus ".receipt.json" in the same
  // directory; "artifact" stands in for a missing or non-UTF-8 file name.
  static Path sidecar_path(const Path& document);
};

// Reads a receipt (strict: repeated keys, wrong types, unknown enumeration names and
// missing required keys fail; unknown keys are ignored; depth limit 127).
Result<ArtifactReceipt> read_receipt(std::string_view json);

// The receipt file text: two-space indented JSON in declared key order, absent
// optional members and an empty `proof_paths` left out, no final line feed.
// Fails with "path contains invalid UTF-8 characters" or "path contains a NUL byte" for
// such a path, and with "Cannot allocate memory" when memory runs out.
Result<std::string> write_receipt(const ArtifactReceipt& receipt);

// The receipt as a generic JSON value (keys in byte order), with the same members
// and omissions as the file; fails as write_receipt does.
Result<Json> receipt_to_json(const ArtifactReceipt& receipt);

}  // namespace tevo_core

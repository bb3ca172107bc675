// The close gate, the one-line summary of any verdict, and the merge of a close into
// the document's receipt.
#pragma once

#include "tevo_core/clock.h"
#include "tevo_core/paths.h"
#include "tevo_core/receipt.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tevo_core {

// A close request and what the close evaluation found; read-only for the gate.
struct CloseGateInput {
  TerminalKind terminal_kind = TerminalKind::None;
  std::string summary;
  std::vector<Path> proof_paths;  // in the order given
  std::optional<std::string> blocker_reason;
  std::optional<std::string> decision_needed;
  std::optional<std::string> target;
  std::uint64_t slots_total = 0;
  std::uint64_t slots_filled = 0;
  bool artifact_exists = false;  // the document file exists
  bool receipt_exists = false;   // its receipt was found and read
  bool already_closed = false;   // the receipt records a close
  bool same_request = false;     // the receipt records this very close
};

// The close data for the receipt.
struct CloseReceiptUpdate {
  std::string summary;
  std::vector<Path> proof_paths;
  GateVerdict gate_verdict;
  std::optional<std::string> blocker_reason;
  std::optional<std::string> decision_needed;
  std::optional<std::string> target;
  std::uint64_t slots_total = 0;
  std::uint64_t slots_filled = 0;
  SysNanos closed_at{};
  TerminalKind terminal_kind = TerminalKind::None;
};

// The close verdict; its only outside look is whether each proof path of a done
// close exists (links followed; a path that cannot be examined is missing).
GateVerdict build_close_verdict(const CloseGateInput& in);

// A copy of `existing` with the close applied: status "complete", the update's
// terminal data, slot counts and verdict; absent options remove earlier values.
ArtifactReceipt merge_close_receipt(const ArtifactReceipt& existing, const CloseReceiptUpdate& update);

}  // namespace tevo_core

// The save gate: the rule check every structured save passes before anything is written.
#pragma once

#include "tevo_core/receipt.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tevo_core {

// The facts the save evaluation gathered; read-only for the gate.
struct SaveGateInput {
  std::optional<std::string> existing_agent_id;      // of the existing, readable receipt
  std::optional<std::string> existing_session_id;    // likewise
  std::vector<std::string> unresolved_placeholders;  // in text order
  std::string agent_id;                              // the request's provenance
  std::string session_id;                            // likewise
  std::uint64_t slots_total = 0;
  std::uint64_t slots_filled = 0;
  bool template_exists = false;     // schema and body were found
  bool required_fields_ok = false;  // every required field is among the request's fields
  bool allow_overwrite = false;
  bool artifact_exists = false;           // a document exists at the output path
  bool receipt_exists = false;            // a receipt file exists beside it
  bool content_identical = false;         // the existing document equals the rendered text
  bool state_transition_allowed = false;  // the registry allows the change of state
};

// The save verdict: reasons in their fixed order, the decision and the derived facts. Never fails.
GateVerdict build_save_verdict(const SaveGateInput& in);

// The overwrite class a verdict names: its first reason whose code is one of the
// class names ("SELF_UPDATE", ...); none without such a reason.
std::optional<OverwriteClass> overwrite_class_of(const GateVerdict& verdict);

}  // namespace tevo_core

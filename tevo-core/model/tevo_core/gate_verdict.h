// What the save and close gates decide: the verdict with its reasons and facts.
#pragma once

#include "tevo_core/json_read.h"
#include "tevo_core/json_write.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tevo_core {

enum class GateStage { Save, Close };
enum class GateDecision { Allow, Deny, NeedsAgentReview };
enum class GateReasonLevel { Info, Warn, Error };

template <>
struct JsonEnum<GateStage> {
  static constexpr std::string_view type = "GateStage";
  static constexpr std::array<std::string_view, 2> names = {"save", "close"};
};
template <>
struct JsonEnum<GateDecision> {
  static constexpr std::string_view type = "GateDecision";
  static constexpr std::array<std::string_view, 3> names = {"allow", "deny", "needs_agent_review"};
};
template <>
struct JsonEnum<GateReasonLevel> {
  static constexpr std::string_view type = "GateReasonLevel";
  static constexpr std::array<std::string_view, 3> names = {"info", "warn", "error"};
};

// The display names: "Allow", "Deny", "NeedsAgentReview".
std::string_view label(GateDecision d);

// One finding of a gate.
struct GateReason {
  std::string code;  // upper case, such as "TEMPLATE_NOT_FOUND"
  GateReasonLevel level = GateReasonLevel::Info;
  std::string detail;  // one sentence for people

  bool operator==(const GateReason&) const = default;
};

// The facts a gate worked from.
struct GateDerived {
  bool artifact_exists = false;
  bool required_fields_ok = false;
  bool template_exists = false;
  bool state_transition_allowed = false;
  std::uint64_t slots_total = 0;
  std::uint64_t slots_filled = 0;
  bool has_empty_slots = false;
  std::optional<bool> receipt_exists;
  std::optional<std::string> suggested_next_action;  // "save", "noop", "agent_review", "deny", "close"

  bool operator==(const GateDerived&) const = default;
};

// A gate's decision; copies are deep.
struct GateVerdict {
  GateStage stage = GateStage::Save;
  GateDecision verdict = GateDecision::Allow;
  std::vector<GateReason> reasons;  // in the order the gate found them
  GateDerived derived;

  bool operator==(const GateVerdict&) const = default;
};

// The verdict as a generic JSON value (keys in byte order); absent optional facts left out.
Json verdict_to_json(const GateVerdict& verdict);

// The reasons' details in order joined by "; ", or "no reasons".
std::string gate_summary(const GateVerdict& verdict);

}  // namespace tevo_core

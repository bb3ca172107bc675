// The gate verdict's record descriptors and JSON form, shared by the verdict's own
// reader and writer (gate_verdict.cc) and the receipt that carries a verdict
// (receipt.cc), and the verdict's test. Include it only there; programs use gate_verdict.h.
#pragma once

#include "tevo_core/gate_verdict.h"
#include "tevo_core/json_read.h"

#include <string>
#include <utility>

namespace tevo_core {

namespace json_read {

template <>
struct Record<GateReason> {
  static constexpr std::string_view name = "struct GateReason";
  static constexpr Field<GateReason> fields[] = {
      required<&GateReason::code>("code"),
      required<&GateReason::level>("level"),
      required<&GateReason::detail>("detail"),
  };
};

template <>
struct Record<GateDerived> {
  static constexpr std::string_view name = "struct GateDerived";
  static constexpr Field<GateDerived> fields[] = {
      required<&GateDerived::artifact_exists>("artifact_exists"),
      required<&GateDerived::required_fields_ok>("required_fields_ok"),
      required<&GateDerived::template_exists>("template_exists"),
      required<&GateDerived::state_transition_allowed>("state_transition_allowed"),
      required<&GateDerived::slots_total>("slots_total"),
      required<&GateDerived::slots_filled>("slots_filled"),
      required<&GateDerived::has_empty_slots>("has_empty_slots"),
      optional<&GateDerived::receipt_exists>("receipt_exists"),
      optional<&GateDerived::suggested_next_action>("suggested_next_action"),
  };
};

template <>
struct Record<GateVerdict> {
  static constexpr std::string_view name = "struct GateVerdict";
  static constexpr Field<GateVerdict> fields[] = {
      required<&GateVerdict::stage>("stage"),
      required<&GateVerdict::verdict>("verdict"),
      required<&GateVerdict::reasons>("reasons"),
      required<&GateVerdict::derived>("derived"),
  };
};

}  // namespace json_read

namespace gate_verdict_detail {

// An enum as its wire name.
template <class J>
J name_value(auto e) {
  return J(std::string(json_name(e)));
}

// The verdict in declared key order; J decides whether objects keep it.
// What it builds is released without allocating when memory runs out (ReleaseOnThrow):
// a verdict may hold a reason for each of a great many placeholders.
template <class J>
J verdict_value(const GateVerdict& v) {
  J reasons = J::array();
  ReleaseOnThrow keep_reasons(reasons);
  reasons.template get_ref<typename J::array_t&>().reserve(v.reasons.size());
  for (const auto& reason : v.reasons) {
    J r = J::object();
    ReleaseOnThrow keep_r(r);
    r["code"] = reason.code;
    r["level"] = name_value<J>(reason.level);
    r["detail"] = reason.detail;
    reasons.push_back(std::move(r));
  }
  const GateDerived& d = v.derived;
  J derived = J::object();
  ReleaseOnThrow keep_derived(derived);
  derived["artifact_exists"] = d.artifact_exists;
  derived["required_fields_ok"] = d.required_fields_ok;
  derived["template_exists"] = d.template_exists;
  derived["state_transition_allowed"] = d.state_transition_allowed;
  derived["slots_total"] = d.slots_total;
  derived["slots_filled"] = d.slots_filled;
  derived["has_empty_slots"] = d.has_empty_slots;
  if (d.receipt_exists) derived["receipt_exists"] = *d.receipt_exists;
  if (d.suggested_next_action) derived["suggested_next_action"] = *d.suggested_next_action;
  J j = J::object();
  ReleaseOnThrow keep(j);
  j["stage"] = name_value<J>(v.stage);
  j["verdict"] = name_value<J>(v.verdict);
  // each member made first, then filled by a move that cannot fail
  J& reasons_member = j["reasons"];
  reasons_member = std::move(reasons);
  J& derived_member = j["derived"];
  derived_member = std::move(derived);
  return j;
}

}  // namespace gate_verdict_detail

}  // namespace tevo_core

/*
 * Builds a command's result and prints it. make and plan create a CommandOutcome with a fresh run
 * id, and the rvalue-qualified with_* calls chain changes, checks and data onto it.
 * outcome_to_json and outcome_to_text render the two forms. emit_outcome writes one of them to
 * standard output and maps the status to an exit code. The overload that takes a callback builds
 * the data only when JSON is asked for.
 */
#include "tevo_core/outcome.h"

#include "tevo_core/exit_codes.h"
#include "tevo_core/outcome_detail.h"
#include "tevo_core/standard_output.h"
#include "tevo_core/uuid.h"
#include "tevo_core/warn.h"

#include <cerrno>
#include <cstdio>
#include <new>

namespace tevo_core {

namespace {

// The status as the JSON form writes it.
std::string_view json_name(OutcomeStatus s) {
  switch (s) {
    case OutcomeStatus::Planned:
      return "planned";
    case OutcomeStatus::Applied:
      return "applied";
    case OutcomeStatus::Noop:
      return "noop";
    case OutcomeStatus::Failed:
      return "failed";
  }
  // Reached only by a value outside the enumerators.
  return "failed";
}

}  // namespace

CommandOutcome CommandOutcome::make(std::string command, OutcomeStatus status, std::string summary) {
  CommandOutcome o;
  o.run_id = uuid_v4();
  o.command = std::move(command);
  o.status = status;
  o.summary = std::move(summary);
  return o;
}

CommandOutcome CommandOutcome::plan(std::string command, std::string summary, std::vector<std::string> steps) {
  // A plan always has explain set, even with no steps, so the JSON form shows "explain": [] and
  // the text form its header.
  CommandOutcome o = make(std::move(command), OutcomeStatus::Planned, std::move(summary));
  o.explain = std::move(steps);
  return o;
}

CommandOutcome::~CommandOutcome() { release_json(data); }

// Moves out of the rvalue, so a chain of with_* calls passes one outcome along without copying it.
CommandOutcome CommandOutcome::with_data(Json value) && {
  data = std::move(value);
  return std::move(*this);
}

CommandOutcome CommandOutcome::with_change(std::string kind, std::string target, std::string action) && {
  changes.push_back({std::move(kind), std::move(target), std::move(action)});
  return std::move(*this);
}

CommandOutcome CommandOutcome::with_check(std::string name, bool ok, std::optional<std::string> detail) && {
  checks.push_back({std::move(name), ok, std::move(detail)});
  return std::move(*this);
}

namespace {

Result<std::string> outcome_json(const CommandOutcome& o) {
  OrderedJson j = OrderedJson::object();
  j["run_id"] = o.run_id;
  j["command"] = o.command;
  j["status"] = std::string(json_name(o.status));
  j["summary"] = o.summary;
  // Changes, checks and warnings are left out when empty, and explain when absent.
  if (!o.changes.empty()) {
    OrderedJson arr = OrderedJson::array();
    for (const auto& c : o.changes) arr.push_back({{"kind", c.kind}, {"target", c.target}, {"action", c.action}});
    j["changes"] = std::move(arr);
  }
  if (!o.checks.empty()) {
    OrderedJson arr = OrderedJson::array();
    for (const auto& c : o.checks) {
      OrderedJson cj = OrderedJson::object();
      cj["name"] = c.name;
      cj["ok"] = c.ok;
      // The detail key is always written, as null when there is no detail.
      cj["detail"] = c.detail ? OrderedJson(*c.detail) : OrderedJson(nullptr);
      arr.push_back(std::move(cj));
    }
    j["checks"] = std::move(arr);
  }
  if (!o.warnings.empty()) j["warnings"] = o.warnings;
  if (o.explain) j["explain"] = o.explain->empty() ? OrderedJson::array() : OrderedJson(*o.explain);
  // the data keeps its own (sorted) key order: written separately, in place, as the
  // last member one level down
  auto out = write_json(j, true);
  if (!out) return out;
  // This assumes the pretty text ends in "\n}". The two pops reopen the object, and data is then
  // written at indent 1 as its last member.
  out->pop_back();  // the closing brace
  out->pop_back();  // the newline before it
  *out += ",\n  \"data\": ";
  // The failure of append_json is passed on as this function's error.
  if (auto r = append_json(*out, o.data, true, 1); !r) return std::unexpected(std::move(r.error()));
  *out += "\n}";
  return out;
}

}  // namespace

Result<std::string> outcome_to_json(const CommandOutcome& o) {
  try {
    return outcome_json(o);
  } catch (const std::bad_alloc&) {  // a large data value
    // Running out of memory anywhere in the build becomes an error result instead of an exception.
    return out_of_memory();
  }
}

namespace {

// Summary, change and check lines of the text form.
std::string head_text(const CommandOutcome& o) {
  std::string out = o.summary + "\n";
  for (const auto& c : o.changes) out += "  [" + c.kind + "] " + c.target + " -> " + c.action + "\n";
  for (const auto& c : o.checks) {
    out += std::string("  [") + (c.ok ? "OK" : "FAIL") + "] " + c.name;
    if (c.detail) out += ": " + *c.detail;
    out += "\n";
  }
  return out;
}

// The plan lines of the text form; empty when no plan is present.
std::string plan_text(const CommandOutcome& o) {
  if (!o.explain) return {};
  std::string out = "Execution plan:\n";
  for (std::size_t i = 0; i < o.explain->size(); ++i)
    out += "  " + std::to_string(i + 1) + ". " + (*o.explain)[i] + "\n";
  return out;
}

}  // namespace

std::string outcome_to_text(const CommandOutcome& o) { return head_text(o) + plan_text(o); }

namespace {

// The line of an outcome whose JSON could not be made, and the printer's code.
std::uint8_t serialize_failed(const std::string& cause) {
  // Both the JSON and data-callback paths end here, with kExitFailedOutcome.
  warn_line("error: failed to serialize outcome: " + cause);
  note_outcome_unprinted();
  return kExitFailedOutcome;
}

}  // namespace

std::uint8_t emit_outcome(const CommandOutcome& o, const CommonArgs& args) {
  // Flushes stdio first, so that anything still buffered in stdout comes before the outcome.
  std::fflush(stdout);
  if (args.json) {
    auto text = outcome_to_json(o);
    if (!text) return serialize_failed(text.error().outermost());
    // With spare capacity, push_back does not reallocate, so the newline goes out in the same
    // write; otherwise two writes avoid copying a large text.
    if (text->size() < text->capacity()) {
      text->push_back('\n');  // one write, with no copy of a large text
      write_standard_output(*text);
    } else {
      write_standard_output(*text);
      write_standard_output("\n");
    }
  } else {
    write_standard_output(head_text(o));
    // In text form the warnings go to warn_lines, between the head and the plan; the JSON form
    // carries them as "warnings".
    std::vector<std::string> lines;
    lines.reserve(o.warnings.size());
    for (const auto& w : o.warnings) lines.push_back("warning: " + w);
    warn_lines(lines);
    write_standard_output(plan_text(o));
  }
  return o.status == OutcomeStatus::Failed ? kExitFailedOutcome : kExitOk;
}

std::uint8_t emit_outcome(CommandOutcome o, const std::function<Json()>& data, const CommonArgs& args) {
  if (args.json) {
    try {
      // The callback runs only for JSON, so the text form never builds the data.
      o.data = data();
    } catch (const std::bad_alloc&) {
      // This path flushes itself, because the other emit_outcome, which would flush, is not
      // reached.
      std::fflush(stdout);
      return serialize_failed(sys_message(ENOMEM));
    }
  }
  return emit_outcome(o, args);
}

}  // namespace tevo_core

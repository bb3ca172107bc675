// The command outcome every run ends in, and its text and JSON printer.
#pragma once

#include "tevo_core/common_args.h"
#include "tevo_core/json_write.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tevo_core {

// How a command ended, written "planned", "applied", "noop" or "failed"; only Failed
// changes the exit code.
enum class OutcomeStatus { Planned, Applied, Noop, Failed };

// One reported change, such as ("file", path, "create").
struct Change {
  std::string kind;
  std::string target;
  std::string action;
};

// One reported check with its result.
struct Check {
  std::string name;
  bool ok = false;
  std::optional<std::string> detail;
};

// The result of every command. Callers may set the public fields directly.
struct CommandOutcome {
  std::string run_id;
  std::string command;
  OutcomeStatus status = OutcomeStatus::Planned;
  std::string summary;
  std::vector<Change> changes;
  std::vector<Check> checks;
  std::vector<std::string> warnings;
  std::optional<std::vector<std::string>> explain;  // absent and empty plans differ
  Json data;                                        // null unless set

  CommandOutcome() = default;
  CommandOutcome(const CommandOutcome&) = default;
  CommandOutcome(CommandOutcome&&) = default;
  CommandOutcome& operator=(const CommandOutcome&) = default;
  CommandOutcome& operator=(CommandOutcome&&) = default;
  // Releases the data without allocating (release_json): an outcome holding a large
  // value goes even where memory has run out.
  ~CommandOutcome();

  // A fresh outcome with a new random run id, empty lists, no plan and null data.
  static CommandOutcome make(std::string command, OutcomeStatus status, std::string summary);
  // A "planned" outcome whose execution plan is `steps` (the --explain report).
  static CommandOutcome plan(std::string command, std::string summary, std::vector<std::string> steps);

  // Replaces the data.
  CommandOutcome with_data(Json value) &&;
  // Appends one change.
  CommandOutcome with_change(std::string kind, std::string target, std::string action) &&;
  // Appends one check.
  CommandOutcome with_check(std::string name, bool ok, std::optional<std::string> detail) &&;
};

// Prints the outcome (JSON with args.json, else text and warnings on standard
// error); returns 10 for a failed outcome or unwritable JSON, else 0. The JSON form:
// run_id, command, status, summary, then changes, checks and warnings when not empty,
// explain when present, data always; two-space layout. The text form: the summary,
// the changes, the checks and the plan on standard output, a "warning: {}" line each
// on standard error.
std::uint8_t emit_outcome(const CommandOutcome& o, const CommonArgs& args);

// emit_outcome with the data that `data` builds. The text form shows no data, so
// `data` is called for the JSON form only; running out of memory while it builds
// fails as writing the JSON does ("error: failed to serialize outcome: Cannot
// allocate memory" on standard error, 10). What `data` builds and drops when memory
// runs out must go without allocating (ReleaseOnThrow).
std::uint8_t emit_outcome(CommandOutcome o, const std::function<Json()>& data, const CommonArgs& args);

}  // namespace tevo_core

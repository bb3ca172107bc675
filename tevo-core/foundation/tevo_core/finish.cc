#include "tevo_core/finish.h"

#include "tevo_core/exit_codes.h"
#include "tevo_core/outcome.h"
#include "tevo_core/standard_output.h"
#include "tevo_core/warn.h"

namespace tevo_core {

std::uint8_t emit_failed(const std::string& tool, const std::string& summary, const CommonArgs& common) {
  return emit_outcome(CommandOutcome::make(tool, OutcomeStatus::Failed, summary), common);
}

std::unexpected<Error> failed_outcome(const std::string& tool, const std::string& summary, const std::string& message,
                                      const CommonArgs& common) {
  emit_failed(tool, summary, common);
  return std::unexpected(Error(message));
}

std::unexpected<Error> failed_outcome(const std::string& tool, const std::string& summary, const CommonArgs& common) {
  return failed_outcome(tool, summary, summary, common);
}

std::unexpected<Error> config_failed(const std::string& tool, const Error& error, const CommonArgs& common) {
  const std::string& cause = error.outermost();
  return failed_outcome(tool, "config error: " + cause, cause, common);
}

namespace {

// Says on standard error, as `prefix` + kOutcomeUnwritable, that what the run printed did
// not reach standard output; true when so. Whatever the run's code: a lost outcome is
// always told, a failed one too.
bool told_unwritten(const std::string& prefix = "") {
  if (!standard_output_failed()) return false;
  warn_line(prefix + kOutcomeUnwritable);
  return true;
}

// `code` after told_unwritten, or `failure` where a 0 could not tell its outcome: it was
// not written, or it could not be made into text (which the printer has already said).
int unless_unwritten(int code, int failure, const std::string& prefix = "") {
  const bool unwritten = told_unwritten(prefix);
  if (code != kExitOk) return code;
  return unwritten || outcome_unprinted() ? failure : code;
}

}  // namespace

int exit_after_error_line(const Result<void>& result, bool json) {
  if (result) return unless_unwritten(kExitOk, kExitError);
  told_unwritten();
  const std::string& message = result.error().outermost();
  if (!json && message.find(": ") == std::string::npos) warn_line("error: " + message);
  return kExitError;
}

int exit_with_failed_outcome(const Result<void>& result, const std::string& tool, const CommonArgs& common) {
  if (result) return unless_unwritten(kExitOk, kExitFailedOutcome);
  return unless_unwritten(emit_failed(tool, result.error().outermost(), common), kExitFailedOutcome);
}

int exit_after_error_chain(const Result<int>& result) {
  if (result) return unless_unwritten(*result, kExitFailedOutcome, "Error: ");
  told_unwritten("Error: ");
  warn_line("Error: " + result.error().chain());
  return kExitFailedOutcome;
}

int exit_with_run_code(int code) { return unless_unwritten(code, kExitFailedOutcome); }

}  // namespace tevo_core

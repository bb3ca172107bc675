#include "tevo_core/finish.h"

#include "tevo_core/outcome.h"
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

int exit_after_error_line(const Result<void>& result, bool json) {
  if (result) return kExitOk;
  const std::string& message = result.error().outermost();
  if (!json && message.find(": ") == std::string::npos) warn_line("error: " + message);
  return kExitError;
}

int exit_with_failed_outcome(const Result<void>& result, const std::string& tool, const CommonArgs& common) {
  if (result) return kExitOk;
  return emit_failed(tool, result.error().outermost(), common);
}

int exit_after_error_chain(const Result<int>& result) {
  if (result) return *result;
  warn_line("Error: " + result.error().chain());
  return kExitFailedOutcome;
}

}  // namespace tevo_core

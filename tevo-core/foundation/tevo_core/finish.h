// The end of a run: failed outcomes and the exit policies the programs follow (their
// codes in exit_codes.h).
#pragma once

#include "tevo_core/common_args.h"
#include "tevo_core/error.h"

#include <cstdint>
#include <string>

namespace tevo_core {

// Prints the failed outcome of `tool` with `summary` (through emit_outcome) and
// returns the printer's code.
std::uint8_t emit_failed(const std::string& tool, const std::string& summary, const CommonArgs& common);

// Prints the failed outcome of `tool` with `summary` and returns `message` as the
// run's error, for the exit policy to finish with.
std::unexpected<Error> failed_outcome(const std::string& tool, const std::string& summary, const std::string& message,
                                      const CommonArgs& common);

// The same with `summary` as the run's error too.
std::unexpected<Error> failed_outcome(const std::string& tool, const std::string& summary, const CommonArgs& common);

// A configuration that did not load: the failed outcome "config error: {cause}" (the
// outermost message of `error`), and the cause as the run's error.
std::unexpected<Error> config_failed(const std::string& tool, const Error& error, const CommonArgs& common);

// Every exit policy below tells a run whose printing did not reach standard output
// (standard_output_failed: a full disk, /dev/full; a closed pipe is no failure) with
// "cannot write the outcome to standard output" on standard error, on every road, before
// any "error: {}" line; only a 0 becomes its failure code then. An outcome that could not
// be made into its text ("error: failed to serialize outcome: {}") turns a 0 into the
// failure code too. Other codes stay. What the run recorded keeps its own code.

// Exit policy "1 after an error line": 0 on success; on an error 1, after
// "error: {outermost}" on standard error unless `json` is set or the message holds
// ": " (then the failed outcome printed before has already told the cause).
int exit_after_error_line(const Result<void>& result, bool json);

// Exit policy "the printer's code": 0 on success; on an error the failed outcome of
// `tool` with the error's outermost message is printed and its code returned (10).
int exit_with_failed_outcome(const Result<void>& result, const std::string& tool, const CommonArgs& common);

// Exit policy "the whole chain after Error:" (the market data fetcher): the code the
// run gave on success; on an error "Error: {chain}" on standard error and 10. An
// outcome that could not be written is told as "Error: cannot write the outcome to
// standard output" (before "Error: {chain}").
int exit_after_error_chain(const Result<int>& result);

// Exit policy "the code the run gave" (the runs that print every outcome themselves
// and decide their own code): `code`, or 10 for a 0 whose outcome could not be written.
int exit_with_run_code(int code);

}  // namespace tevo_core

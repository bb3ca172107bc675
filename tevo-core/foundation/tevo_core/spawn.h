// Starting an outside program and waiting for it: an argument vector looked up on
// PATH, never a shell, so words with blanks, ";", quotes or "$(...)" reach it unchanged.
#pragma once

#include "tevo_core/error.h"
#include "tevo_core/paths.h"

#include <optional>
#include <string>
#include <vector>

namespace tevo_core {

// Where a child's standard output or standard error goes.
enum class Capture {
  Pipe,     // collected into the result
  Discard,  // the null device
};

struct SpawnOptions {
  Capture out = Capture::Pipe;
  Capture err = Capture::Pipe;
};

// How a child ended and what it wrote.
struct SpawnResult {
  std::optional<int> exit_status;  // set after a normal exit
  std::optional<int> signal;       // set when a signal ended it
  std::string out;                 // empty unless captured
  std::string err;                 // empty unless captured

  // True after a normal exit with status 0.
  bool succeeded() const { return exit_status && *exit_status == 0; }
};

// Runs `program` (looked up on PATH unless it holds a "/") with `args` after the
// program name, the inherited environment and working directory, standard input
// from the null device; both captured streams are read to their end before the
// child is waited for, so no amount of output can stall it. The exit status is
// the caller's to judge.
// Errors (outermost message, the system's text beneath it): "starting {}" (the
// program) when it cannot be started, such as a program that is not found;
// "argument contains a NUL byte"; "creating pipe"; "reading output of {}";
// "waiting for {}".
Result<SpawnResult> run_command(const std::string& program, const std::vector<std::string>& args,
                                const SpawnOptions& options = {});

}  // namespace tevo_core

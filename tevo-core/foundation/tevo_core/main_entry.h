// The one entry of every program's main, and how a program ends when memory runs out
// where no step can fail for it: before main (the libraries' own objects with static
// storage are built then) or in a std::bad_alloc that leaves the run.
#pragma once

#include "tevo_core/exit_codes.h"
#include "tevo_core/run_start.h"

#include <string_view>

namespace tevo_core {

// What a program writes to standard error (the whole line, its line feed included) and
// the code it exits with when memory runs out outside a step's failure path.
struct OutOfMemoryEnding {
  std::string_view line;
  int exit_code;
};

// The endings of the exit policies (finish.h): the programs that exit 1 after an error
// line, those that exit 10 (the printer's code, the code the run gave) and the market
// data fetcher, whose errors begin "Error: ".
inline constexpr OutOfMemoryEnding kOutOfMemoryExitError{"error: Cannot allocate memory\n", kExitError};
inline constexpr OutOfMemoryEnding kOutOfMemoryExitFailedOutcome{"error: Cannot allocate memory\n", kExitFailedOutcome};
inline constexpr OutOfMemoryEnding kOutOfMemoryErrorChain{"Error: Cannot allocate memory\n", kExitFailedOutcome};

// The program's own ending, defined once by each program beside its main, constant-
// initialised (constinit), so that it holds before any initialiser of the process runs:
//   constinit const tevo_core::OutOfMemoryEnding tevo_core::kOutOfMemoryEnding = tevo_core::kOutOfMemoryExitError;
extern const OutOfMemoryEnding kOutOfMemoryEnding;

// The body of a program's main: parse the words of `start`, run, finish; returns the
// exit code.
using ProgramBody = int (*)(const RunStart& start);

// Every program's main: begins the run (begin_run), then calls `body` with it. A
// std::bad_alloc (or an exception derived from it) that leaves either ends the run with
// kOutOfMemoryEnding: standard output flushed (an outcome already printed stays before
// the line), then its line written with write(2), without allocating, and its code
// returned. Any other exception leaves as before.
//
// Linking this entry also installs, by an initialiser that runs before every other one
// of the program (priority 101, the highest a program may use), a terminate handler that
// ends with kOutOfMemoryEnding (its line written, then _exit with its code) a terminate
// whose exception is a std::bad_alloc or derived from it, and one without an exception
// before main has called this entry (an object of a library's, built before main, that
// ran out of memory where even the exception could not be allocated). Every other
// terminate goes to the handler that was in force before (the runtime's: its message,
// then abort).
int run_program(int argc, char** argv, ProgramBody body);

}  // namespace tevo_core

// What the standard output writer remembers, behind standard_output.h. For
// standard_output.cc and the tests: a test program runs many tests in one process, and
// what one test's printing left remembered must not decide how the next one's run ends.
#pragma once

namespace tevo_core {

// Forgets a failed write and an outcome that could not be made into its text, as a
// process that has printed nothing yet.
void forget_standard_output_failures();

}  // namespace tevo_core

// Standard output of a run. Every outcome, table and flag line goes out through here,
// so that the end of the run knows whether what it printed reached its reader.
#pragma once

#include <string_view>

namespace tevo_core {

// Writes all of `text` to standard output in as few writes as the system allows, after
// flushing the C and C++ streams. A reader that went away (a closed pipe: EPIPE, SIGPIPE
// being ignored) ends the write quietly; any other failure (a full disk, /dev/full, an
// I/O error) ends it too and is remembered for standard_output_failed(). A standard
// output that someone left non-blocking is waited for, as a blocking one would be.
void write_standard_output(std::string_view text);

// True when something the run printed did not reach standard output: a write above
// failed, or flushing the C and C++ streams fails now, other than by a closed pipe.
bool standard_output_failed();

// Notes that the run's outcome could not be made into its text (the printer has said
// why on standard error), so that the run ends as one whose outcome did not reach its
// reader; outcome_unprinted() tells.
void note_outcome_unprinted();
bool outcome_unprinted();

// What a run prints on standard error when its outcome could not be written.
inline constexpr const char* kOutcomeUnwritable = "cannot write the outcome to standard output";

}  // namespace tevo_core

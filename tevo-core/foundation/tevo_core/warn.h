// Warning lines on standard error, after whatever standard output already holds.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tevo_core {

// Flushes standard output (C and C++ streams), then writes `line` and a line feed to
// standard error in one write. Never fails.
void warn_line(std::string_view line);

// The same for a line of two pieces (`first`, then `second`), allocating nothing: the
// warning of a step that ran out of memory. Never fails.
void warn_line_without_allocating(std::string_view first, std::string_view second) noexcept;

// `text` on standard error as it is, after standard output's C buffer is flushed, in as
// many writes as that takes: it allocates nothing and touches no C++ stream, so it
// serves before main too (the end of a run that ran out of memory). Never fails.
void write_standard_error_raw(std::string_view text) noexcept;

// The same for several lines at once, each ended by a line feed, in one write; nothing
// at all (no flush either) for no lines. Never fails.
void warn_lines(const std::vector<std::string>& lines);

}  // namespace tevo_core

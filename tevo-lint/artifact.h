// tevo-lint artifact: the empty-slot lint of one document.
#pragma once

#include "cli.h"

namespace tevo_lint {

// Exit codes of the check.
inline constexpr int kEmptySlots = 2;  // the document still has empty slots
inline constexpr int kUnreadable = 3;  // the document cannot be read as text

// Prints "{file}: {total} total slots, {filled} filled, {empty} empty — ok" (0) or
// "— lint_failed" (kEmptySlots; --list-empty passes), with the counts and the empty
// slots' names as data and a warning for legacy slots without an envelope; "Cannot
// read file '{file}': {cause}" (kUnreadable) for a document that does not read as
// text or whose slots do not fit in memory. --explain and --dry-run print the plan.
int lint_artifact(const Artifact& a, const CommonArgs& common);

}  // namespace tevo_lint

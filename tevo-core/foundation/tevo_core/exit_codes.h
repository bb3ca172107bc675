// The exit codes the programs share: the exit policies of finish.h, the outcome
// printer's code and the command-line kit's usage errors.
#pragma once

namespace tevo_core {

inline constexpr int kExitOk = 0;
inline constexpr int kExitError = 1;           // after an error line
inline constexpr int kExitUsage = 2;           // a usage error of the command line
inline constexpr int kExitFailedOutcome = 10;  // the printer's code for a failed outcome

}  // namespace tevo_core

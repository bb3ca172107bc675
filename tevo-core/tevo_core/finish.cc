/*
 * Maps a program's result to its exit code, reporting bare errors.
 */
#include "tevo_core/finish.h"

#include <cstdio>

namespace tevo_core {

int finish_run(const Result<void>& result, bool json) {
  if (result) return 0;
  const std::string& message = result.error().outermost();
  if (!json && message.find(": ") == std::string::npos) {
    // Flushed first so earlier output precedes the error.
    std::fflush(stdout);
    std::fprintf(stderr, "error: %s\n", message.c_str());
  }
  return 1;
}

}  // namespace tevo_core

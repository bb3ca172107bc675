/*
 * Writes a warning line to standard error after flushing pending standard output.
 */
#include "warn.h"

#include <cstdio>
#include <string>

namespace dalm_save {

void warn_line(std::string_view line) {
  // Pending output goes out first, so it appears before the warning.
  std::fflush(stdout);
  std::string text(line);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace dalm_save

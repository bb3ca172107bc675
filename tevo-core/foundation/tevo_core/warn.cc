#include "tevo_core/warn.h"

#include <cstdio>
#include <iostream>
#include <string>

namespace tevo_core {

void warn_line(std::string_view line) {
  std::cout.flush();
  std::fflush(stdout);
  std::string l(line);
  l += '\n';
  std::fwrite(l.data(), 1, l.size(), stderr);
  std::fflush(stderr);
}

}  // namespace tevo_core

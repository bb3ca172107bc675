#include "tevo_core/warn.h"

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <sys/uio.h>
#include <unistd.h>

namespace tevo_core {

namespace {

// Standard output first, then `text` in one write.
void write_after_output(const std::string& text) {
  std::cout.flush();
  std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

void warn_line(std::string_view line) {
  std::string l(line);
  l += '\n';
  write_after_output(l);
}

void warn_line_without_allocating(std::string_view first, std::string_view second) noexcept {
  std::cout.flush();
  std::fflush(stdout);
  std::fflush(stderr);
  iovec pieces[] = {{const_cast<char*>(first.data()), first.size()},
                    {const_cast<char*>(second.data()), second.size()},
                    {const_cast<char*>("\n"), 1}};
  while (::writev(STDERR_FILENO, pieces, 3) < 0 && errno == EINTR) {
  }
}

void warn_lines(const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  std::size_t size = 0;
  for (const auto& l : lines) size += l.size() + 1;
  std::string text;
  text.reserve(size);
  for (const auto& l : lines) {
    text += l;
    text += '\n';
  }
  write_after_output(text);
}

}  // namespace tevo_core

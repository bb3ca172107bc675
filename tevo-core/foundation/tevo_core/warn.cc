#include "tevo_core/warn.h"

#include <cstdio>
#include <iostream>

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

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

// `pieces` on standard error, in one write when the system takes them whole, else in
// as many as it takes; allocates nothing.
template <std::size_t N>
void write_pieces(iovec (&pieces)[N]) noexcept {
  std::fflush(stdout);
  std::fflush(stderr);
  iovec* left = pieces;
  int count = static_cast<int>(N);
  while (count > 0) {
    const ssize_t n = ::writev(STDERR_FILENO, left, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    auto done = static_cast<std::size_t>(n);
    for (; count > 0 && done >= left->iov_len; --count, ++left) done -= left->iov_len;
    if (count > 0) {  // a piece written in part: its rest goes next
      left->iov_base = static_cast<char*>(left->iov_base) + done;
      left->iov_len -= done;
    }
  }
}

}  // namespace

void warn_line(std::string_view line) {
  std::string l(line);
  l += '\n';
  write_after_output(l);
}

void warn_line_without_allocating(std::string_view first, std::string_view second) noexcept {
  std::cout.flush();
  iovec pieces[] = {{const_cast<char*>(first.data()), first.size()},
                    {const_cast<char*>(second.data()), second.size()},
                    {const_cast<char*>("\n"), 1}};
  write_pieces(pieces);
}

void write_standard_error_raw(std::string_view text) noexcept {
  iovec pieces[] = {{const_cast<char*>(text.data()), text.size()}};
  write_pieces(pieces);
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

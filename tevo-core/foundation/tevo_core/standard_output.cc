#include "tevo_core/standard_output.h"

#include "tevo_core/standard_output_detail.h"

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <poll.h>
#include <unistd.h>

namespace tevo_core {

namespace {

// Standard output is the process's own, so its state is too.
bool write_failed = false;
bool unprinted = false;

// A failure the reader should hear of: a closed pipe means nobody is reading.
void note_failure(int err) {
  if (err != EPIPE) write_failed = true;
}

// Flushes the C and C++ streams, noting a failure.
void flush_streams() {
  std::cout.flush();  // nothing of a run's own goes through it; the parser's help does
  if (std::fflush(stdout) != 0) {
    note_failure(errno);
    std::clearerr(stdout);
  }
}

}  // namespace

void write_standard_output(std::string_view text) {
  flush_streams();
  while (!text.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // standard output was left non-blocking by someone else: wait as a blocking write would
      pollfd ready{STDOUT_FILENO, POLLOUT, 0};
      if (::poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
    }
    if (n <= 0) {
      note_failure(n < 0 ? errno : EIO);
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void note_outcome_unprinted() { unprinted = true; }

bool outcome_unprinted() { return unprinted; }

bool standard_output_failed() {
  flush_streams();
  return write_failed;
}

void forget_standard_output_failures() {
  write_failed = false;
  unprinted = false;
}

}  // namespace tevo_core

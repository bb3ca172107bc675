/*
 * Implements Error's readers and the errno helpers. Messages are stored innermost first, so
 * outermost reads the back and chain walks in reverse. sys_fail assigns a cause only for ENOENT,
 * ENOTDIR and ENOMEM.
 */
#include "tevo_core/error.h"

#include <cerrno>
#include <new>
#include <system_error>

namespace tevo_core {

const std::string& Error::outermost() const {
  // The static empty string lets an error with no messages still return a reference.
  static const std::string empty;
  return msgs.empty() ? empty : msgs.back();
}

std::string Error::chain() const {
  std::string out;
  for (auto it = msgs.rbegin(); it != msgs.rend(); ++it) {
    if (!out.empty()) out += ": ";
    out += *it;
  }
  return out;
}

std::string sys_message(int err) { return std::generic_category().message(err); }

Error out_of_memory_error() {
  Error e(sys_message(ENOMEM), Cause::OutOfMemory);
  e.sys_errno = ENOMEM;
  return e;
}

void throw_if_out_of_memory(const Error& e) {
  if (is_out_of_memory(e)) throw std::bad_alloc();
}

std::unexpected<Error> sys_fail(int err, std::string context) {
  Error e(sys_message(err));
  e.sys_errno = err;
  if (err == ENOENT || err == ENOTDIR) e.cause = Cause::NotFound;
  if (err == ENOMEM) e.cause = Cause::OutOfMemory;
  e.context(std::move(context));
  return std::unexpected(std::move(e));
}

}  // namespace tevo_core

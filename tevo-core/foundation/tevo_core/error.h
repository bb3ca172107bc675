// Errors as values: a chain of context messages carried through std::expected.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tevo_core {

// What kind of failure an error is, for callers that act on it; the messages are for
// people only and never decide anything.
enum class Cause {
  Other,
  NotFound,     // a named file, row or entry is absent (errno ENOENT among others)
  NoRow,        // a query that needs a row found none
  WriteFailed,  // the target opened, but the bytes did not all go in
  TimedOut,     // a bounded wait (for a lock) ran out
  Busy,         // the database stayed locked by another connection past its busy time-out
  WorkLimit,    // a bounded computation (rendering) would do more work than its input allows
  OutOfMemory,  // memory ran out (std::bad_alloc, ENOMEM, SQLite's SQLITE_NOMEM): nothing was learnt
};

// One failure: the innermost cause first, each outer step's context after it.
struct Error {
  std::vector<std::string> msgs;  // innermost first
  Cause cause = Cause::Other;
  int sys_errno = 0;  // the errno value of a system call's failure, else 0

  Error() = default;
  explicit Error(std::string msg) { msgs.push_back(std::move(msg)); }
  Error(std::string msg, Cause c) : cause(c) { msgs.push_back(std::move(msg)); }

  // Adds an outer context message; the error then reads "outer: ...".
  Error& context(std::string outer) & {
    msgs.push_back(std::move(outer));
    return *this;
  }
  Error&& context(std::string outer) && {
    msgs.push_back(std::move(outer));
    return std::move(*this);
  }

  // The last context added, or the error's own text when it has none.
  const std::string& outermost() const;
  // Every message, outermost first, joined by ": ".
  std::string chain() const;
};

template <class T = void>
using Result = std::expected<T, Error>;

// A failed result holding one message.
inline std::unexpected<Error> fail(std::string msg) { return std::unexpected(Error(std::move(msg))); }

// A failed result holding one message and its cause.
inline std::unexpected<Error> fail(std::string msg, Cause cause) {
  return std::unexpected(Error(std::move(msg), cause));
}

// A failed result: the system's text for errno value `err` under `context`; the
// error keeps `err`, ENOENT/ENOTDIR read as NotFound and ENOMEM as OutOfMemory.
std::unexpected<Error> sys_fail(int err, std::string context);

// The text of running out of memory, the system's for ENOMEM, for the places that must
// say it without allocating.
inline constexpr std::string_view kOutOfMemoryText = "Cannot allocate memory";

// Running out of memory: "Cannot allocate memory" (the system's text for ENOMEM), cause
// OutOfMemory. A read that ends so has learnt nothing: its caller fails, and never takes
// it for "none", "not found" or "does not parse".
Error out_of_memory_error();
inline std::unexpected<Error> out_of_memory() { return std::unexpected(out_of_memory_error()); }

// True when the error's cause is OutOfMemory.
inline bool is_out_of_memory(const Error& e) { return e.cause == Cause::OutOfMemory; }

// Throws std::bad_alloc when the error's cause is OutOfMemory, else returns: for code
// whose callers meet running out of memory as that exception (the model's operations).
void throw_if_out_of_memory(const Error& e);

// The system's text for an errno value ("No such file or directory").
std::string sys_message(int err);

// Wraps the error of a failed result in `outer`; a success passes unchanged.
template <class T>
Result<T> with_context(Result<T> r, std::string outer) {
  if (!r) r.error().context(std::move(outer));
  return r;
}

}  // namespace tevo_core

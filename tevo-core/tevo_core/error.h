// Errors as values: a chain of context messages carried through std::expected.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tevo_core {

// One failure: the innermost cause first, each outer step's context after it.
struct Error {
  std::vector<std::string> msgs;  // innermost first

  Error() = default;
  explicit Error(std::string msg) { msgs.push_back(std::move(msg)); }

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
inline std::unexpected<Error> fail(std::string msg) {
  return std::unexpected(Error(std::move(msg)));
}

// A failed result: the system's text for errno value `err` under `context`.
std::unexpected<Error> sys_fail(int err, std::string context);

// The system's text for an errno value ("No such file or directory").
std::string sys_message(int err);

// Wraps the error of a failed result in `outer`; a success passes unchanged.
template <class T>
Result<T> with_context(Result<T> r, std::string outer) {
  if (!r) r.error().context(std::move(outer));
  return r;
}

}  // namespace tevo_core

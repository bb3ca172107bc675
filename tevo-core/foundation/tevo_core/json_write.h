// The one JSON writer of the suite: two-space pretty or compact layout, minimal
// escapes, non-ASCII written as UTF-8, floats in the shortest JSON form.
#pragma once

#include "tevo_core/error.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <string>
#include <string_view>

namespace tevo_core {

using Json = nlohmann::json;                 // objects in ascending byte order of keys
using OrderedJson = nlohmann::ordered_json;  // objects in insertion (declared) order

// Appends `s` as a quoted JSON string (quotation mark, backslash and controls escaped).
void append_json_string(std::string& out, std::string_view s);

// The value as JSON text, indented by two spaces per level when `pretty`; fails when
// a string (key or value) is not valid UTF-8 ("invalid UTF-8 in JSON string"), or
// when memory runs out ("Cannot allocate memory"). Time linear in the text's size.
Result<std::string> write_json(const Json& v, bool pretty);
Result<std::string> write_json(const OrderedJson& v, bool pretty);

// Appends write_json's text to `out`, its lines after the first indented `indent`
// levels deeper (the value of a member of a pretty object at that depth); errors as
// write_json's, after which `out` holds a part of the text.
Result<void> append_json(std::string& out, const Json& v, bool pretty, int indent);

// Empties `v` (to null) without allocating. nlohmann's destructor first moves a
// container's members onto a heap-allocated stack, which fails, and aborts, where
// memory has run out: a large value is released with this before it goes. Values
// nested deeper than 512 levels (deeper than any reader reads) are left to the
// destructor.
void release_json(Json& v) noexcept;
void release_json(OrderedJson& v) noexcept;

// Releases the value it watches (release_json) when its scope is left by an
// exception, so that a value being built when memory runs out goes without
// allocating; declared after the value, it does so before the value's destructor.
template <class J>
class ReleaseOnThrow {
 public:
  explicit ReleaseOnThrow(J& v) : v_(v), exceptions_(std::uncaught_exceptions()) {}
  ReleaseOnThrow(const ReleaseOnThrow&) = delete;
  ReleaseOnThrow& operator=(const ReleaseOnThrow&) = delete;
  ~ReleaseOnThrow() {
    if (std::uncaught_exceptions() > exceptions_) release_json(v_);
  }

 private:
  J& v_;
  int exceptions_;
};

}  // namespace tevo_core

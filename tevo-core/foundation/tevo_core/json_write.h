// The one JSON writer of the suite: two-space pretty or compact layout, minimal
// escapes, non-ASCII written as UTF-8, floats in the shortest JSON form.
#pragma once

#include "tevo_core/error.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace tevo_core {

using Json = nlohmann::json;                 // objects in ascending byte order of keys
using OrderedJson = nlohmann::ordered_json;  // objects in insertion (declared) order

// Appends `s` as a quoted JSON string (quotation mark, backslash and controls escaped).
void append_json_string(std::string& out, std::string_view s);

// The value as JSON text, indented by two spaces per level when `pretty`;
// fails when a string (key or value) is not valid UTF-8.
Result<std::string> write_json(const Json& v, bool pretty);
Result<std::string> write_json(const OrderedJson& v, bool pretty);

}  // namespace tevo_core

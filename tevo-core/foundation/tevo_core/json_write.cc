/*
 * Turns nlohmann JSON values into JSON text, and empties large values without allocating.
 * write_value walks the value recursively, appending to one string. It returns false at the first
 * string or key that is not valid UTF-8. append_any turns allocation exceptions into an
 * out-of-memory result, and write_json and append_json are thin entries over it.
 * append_json_string escapes both keys and string values. release_nested clears containers from
 * the inside out, down to a fixed depth.
 */
#include "tevo_core/json_write.h"

#include "tevo_core/numbers.h"
#include "tevo_core/text.h"

#include <cerrno>
#include <new>
#include <stdexcept>

namespace tevo_core {

void append_json_string(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  out += '"';
  // runs of bytes that need no escape go in whole
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // Bytes from 0x20 up, other than quote and backslash, stay in the pending run that starts at
    // `run` and go in as one append; for a"b the quote at i=1 flushes "a" and sets run to 2, and
    // the final append adds b.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case 0x08:
        out += "\\b";
        break;
      case 0x09:
        out += "\\t";
        break;
      case 0x0A:
        out += "\\n";
        break;
      case 0x0C:
        out += "\\f";
        break;
      case 0x0D:
        out += "\\r";
        break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 0xF];
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

namespace {

template <class J>
bool write_value(std::string& out, const J& v, bool pretty, int depth) {
  // In compact mode this does nothing, so one walk serves both layouts; in pretty mode it breaks
  // the line and indents two spaces per level.
  auto newline = [&](int d) {
    if (!pretty) return;
    out += '\n';
    out.append(static_cast<std::size_t>(d) * 2, ' ');
  };
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      out += "null";
      return true;
    case nlohmann::json::value_t::boolean:
      out += v.template get<bool>() ? "true" : "false";
      return true;
    case nlohmann::json::value_t::number_integer:
      out += std::to_string(v.template get<std::int64_t>());
      return true;
    case nlohmann::json::value_t::number_unsigned:
      out += std::to_string(v.template get<std::uint64_t>());
      return true;
    case nlohmann::json::value_t::number_float:
      out += format_double(v.template get<double>(), FloatStyle::JsonFloat);
      return true;
    case nlohmann::json::value_t::string: {
      const auto& s = v.template get_ref<const std::string&>();
      // On failure `out` keeps whatever was already appended; write_any drops it, but
      // append_json's caller is left with the partial text.
      if (!valid_utf8(s)) return false;
      append_json_string(out, s);
      return true;
    }
    case nlohmann::json::value_t::array: {
      // Empty containers stay on one line even when pretty, as [] or {}.
      if (v.empty()) {
        out += "[]";
        return true;
      }
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        // The comma goes before the line break, so the pretty form of [-1,2] is "[\n  -1,\n
        // 2\n]".
        newline(depth + 1);
        if (!write_value(out, e, pretty, depth + 1)) return false;
      }
      newline(depth);
      out += ']';
      return true;
    }
    case nlohmann::json::value_t::object: {
      if (v.empty()) {
        out += "{}";
        return true;
      }
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        newline(depth + 1);
        // Keys are held to the same UTF-8 rule as string values.
        if (!valid_utf8(it.key())) return false;
        append_json_string(out, it.key());
        out += pretty ? ": " : ":";
        if (!write_value(out, it.value(), pretty, depth + 1)) return false;
      }
      newline(depth);
      out += '}';
      return true;
    }
    default:  // binary and discarded values never occur in the suite's data
      return false;
  }
}

// Running out of memory is the writer's error, never an exception.
template <class J>
Result<void> append_any(std::string& out, const J& v, bool pretty, int indent) {
  try {
    if (!write_value(out, v, pretty, indent)) return fail("invalid UTF-8 in JSON string");
  } catch (const std::bad_alloc&) {
    return out_of_memory();
  } catch (const std::length_error&) {
    return out_of_memory();
  }
  return {};
}

template <class J>
Result<std::string> write_any(const J& v, bool pretty) {
  std::string out;
  if (auto r = append_any(out, v, pretty, 0); !r) return std::unexpected(std::move(r.error()));
  return out;
}

}  // namespace

Result<std::string> write_json(const Json& v, bool pretty) { return write_any(v, pretty); }
Result<std::string> write_json(const OrderedJson& v, bool pretty) { return write_any(v, pretty); }

Result<void> append_json(std::string& out, const Json& v, bool pretty, int indent) {
  return append_any(out, v, pretty, indent);
}

namespace {

constexpr int kReleaseDepth = 512;

template <class J>
void release_nested(J& v, int depth) noexcept {
  // Past 512 levels, v is left as it is for its destructor.
  if (depth > kReleaseDepth) return;  // left to the destructor
  if (v.is_array()) {
    auto& items = v.template get_ref<typename J::array_t&>();
    for (J& e : items)
      if (e.is_structured()) release_nested(e, depth + 1);
    // Every structured child has already been set to null by its own call, so clear() destroys
    // only scalars and nulls.
    items.clear();
  } else if (v.is_object()) {
    auto& members = v.template get_ref<typename J::object_t&>();
    for (auto& [key, e] : members)
      if (e.is_structured()) release_nested(e, depth + 1);
    members.clear();
  }
  // Afterwards v itself is null, whatever it held.
  v = nullptr;
}

}  // namespace

void release_json(Json& v) noexcept { release_nested(v, 0); }
void release_json(OrderedJson& v) noexcept { release_nested(v, 0); }

}  // namespace tevo_core

// The strict JSON reader of the suite: records read in one pass over nlohmann's SAX
// events, with field descriptors, a nesting-depth limit and error texts that end
// with " at line L column C".
//
// Rules every reader gets:
// - one JSON value, only JSON white space around it; a byte order mark is refused;
// - a record key met twice fails at once ("duplicate field `k`"), before its value is read;
// - unknown keys are skipped at any depth (their values need only be well-formed and
//   do not count towards the depth limit);
// - when a record closes, its first absent required key in declaration order fails
//   ("missing field `k`");
// - null stands for absent only where the member is a std::optional;
// - "-0" is the double -0.0; an integer outside both 64-bit ranges is a double;
// - a number too large for a double fails ("number out of range") where it is read,
//   and is skipped with the rest of a skipped value;
// - a NUL byte outside a string is no end of the text: the text is not JSON
//   ("trailing characters" after the value, "NUL byte outside a string" before it);
// - running out of memory is an error ("Cannot allocate memory", cause OutOfMemory),
//   never an exception;
// - generic values (`Json`) and string maps keep the last of repeated keys.
//
// A record type opts in by specialising `json_read::Record<R>` with its name
// ("struct R") and its fields; an enumeration by specialising `JsonEnum<E>`.
#pragma once

#include "tevo_core/clock.h"
#include "tevo_core/error.h"
#include "tevo_core/json_write.h"
#include "tevo_core/paths.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tevo_core {

// The JSON names of an enumeration, in declaration order (values 0, 1, ...).
// Specialise with `static constexpr std::string_view type` (the type's name) and
// `static constexpr std::array<std::string_view, N> names`.
template <class E>
struct JsonEnum;

// The JSON name of an enumeration value.
template <class E>
std::string_view json_name(E e) {
  return JsonEnum<E>::names[static_cast<std::size_t>(e)];
}

// The value whose JSON name is `name` (exact, case-sensitive); none otherwise.
template <class E>
std::optional<E> from_json_name(std::string_view name) {
  const auto& names = JsonEnum<E>::names;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return static_cast<E>(i);
  return std::nullopt;
}

namespace json_read {

// Depth limits: read arrays and objects nest at most this deep, the outermost counting one.
inline constexpr int kDefaultMaxDepth = 128;
inline constexpr int kSaveRecordMaxDepth = 127;  // save requests and receipts

// A record type's descriptor; specialise with
//   static constexpr std::string_view name = "struct R";
//   static constexpr Field<R> fields[] = {required<&R::a>("a"), optional<&R::b>("b"), ...};
// (`required` for a member that must be present, `optional` for a std::optional or
// defaulted one; both in json_read_detail.h with the parser machinery.)
template <class R>
struct Record;

}  // namespace json_read
}  // namespace tevo_core

#include "tevo_core/json_read_detail.h"

namespace tevo_core {
namespace json_read {

// Reads the whole of `text` as one T; nothing of a value that fails to read is kept.
// Running out of memory, in the parse or in setting it up, is the error "Cannot
// allocate memory" with cause OutOfMemory; every other failure is the text's own
// (cause Other), so a caller tells a text that is not a T from one never read.
template <class T>
Result<T> read_json(std::string_view text, int max_depth = kDefaultMaxDepth) try {
  T out{};
  Reader reader(text, max_depth);
  if (!reader.run(std::make_unique<RootFrame<T>>(out))) {
    // what was read goes first: where memory ran out, the error needs what it held
    if constexpr (std::is_same_v<T, Json>)
      release_json(out);
    else
      out = T{};
    return std::unexpected(reader.take_error());
  }
  return out;
} catch (const std::bad_alloc&) {  // the reader's first frame, or the error's own text
  return out_of_memory();
}

}  // namespace json_read

// Any JSON document as a generic value (depth-limited; the last of repeated keys wins).
Result<Json> read_json_value(std::string_view text, int max_depth = json_read::kDefaultMaxDepth);

}  // namespace tevo_core

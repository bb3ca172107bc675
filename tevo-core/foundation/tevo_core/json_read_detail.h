// The machinery of the strict JSON reader (json_read.h): the SAX handler, its frames,
// the value readers and the field descriptors. Include json_read.h, not this file.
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
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tevo_core {

template <class E>
struct JsonEnum;

namespace json_read {

// One value event of the parser; a container's start carries no content.
struct Event {
  enum class Kind { Null, Bool, Unsigned, Integer, Float, String, Object, Array };
  Kind kind = Kind::Null;
  bool b = false;
  std::uint64_t u = 0;
  std::int64_t i = 0;  // always negative: "-0" arrives as the Float -0.0
  double d = 0.0;
  std::string* s = nullptr;  // the decoded string; may be moved from
};

class Reader;

// The reading state of one open array or object.
class Frame {
 public:
  virtual ~Frame() = default;
  // A key of an open object (decoded); objects only.
  virtual bool key(Reader& r, std::string& k);
  // The next value inside the container (a scalar, or the start of a nested container).
  virtual bool value(Reader& r, const Event& e) = 0;
  // The container closed; the frame pops itself with Reader::pop (which destroys it).
  virtual bool end(Reader& r) = 0;
  // Whether the next value is only skipped (a number too large for a double may stand there).
  virtual bool skips_next() const { return false; }
  // The generic value this frame builds, if any (emptied when reading fails).
  virtual Json* building() { return nullptr; }
};

// The SAX handler: a stack of frames over the events, the depth count, the position
// and the first error. Value readers and frames talk to it; callers use read_json.
class Reader final : public nlohmann::json_sax<Json> {
 public:
  // A number token outside strings whose value does not fit a double: [begin, end).
  struct Span {
    const char* begin;
    const char* end;
  };

  Reader(std::string_view text, int max_depth);
  ~Reader() override;

  // Parses the whole text into `root` (the bottom frame); false with error() set on failure.
  bool run(std::unique_ptr<Frame> root);
  Error take_error();

  // Opens a nested container; `counted` frames count towards the depth limit.
  bool push(std::unique_ptr<Frame> frame, bool counted = true);
  // Closes the top frame (destroying it).
  void pop();
  // Skips the value that starts with `e` (nested content included).
  bool skip(const Event& e);

  // Failures: each stores the message with " at line L column C" and returns false.
  bool fail(std::string_view msg);
  bool invalid_type(const Event& e, std::string_view expected);
  bool invalid_value(const Event& e, std::string_view expected);
  bool unknown_variant(std::string_view got, std::span<const std::string_view> names);

  // nlohmann::json_sax
  bool null() override;
  bool boolean(bool v) override;
  bool number_integer(std::int64_t v) override;
  bool number_unsigned(std::uint64_t v) override;
  bool number_float(double v, const std::string& raw) override;
  bool string(std::string& v) override;
  bool binary(Json::binary_t& v) override;
  bool start_object(std::size_t n) override;
  bool key(std::string& k) override;
  bool end_object() override;
  bool start_array(std::size_t n) override;
  bool end_array() override;
  bool parse_error(std::size_t position, const std::string& last_token, const nlohmann::detail::exception& ex) override;

  // The counting iterator fed to the parser: every step records how far it has read.
  // A number too large for a double reaches the parser as "0" padded with blanks (the
  // parser would end the whole text at it), so that a skipped key can skip it.
  class CountingIterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;
    CountingIterator(const char* p, const char** furthest, const Span* next = nullptr, const Span* last = nullptr)
        : p_(p), furthest_(furthest), next_(next), last_(last) {}
    reference operator*() const {
      static constexpr char kZero = '0';
      static constexpr char kBlank = ' ';
      if (next_ != last_ && p_ >= next_->begin) return p_ == next_->begin ? kZero : kBlank;
      return *p_;
    }
    CountingIterator& operator++() {
      *furthest_ = ++p_;
      if (next_ != last_ && p_ >= next_->end) ++next_;
      return *this;
    }
    CountingIterator operator++(int) {
      CountingIterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const CountingIterator& o) const { return p_ == o.p_; }

   private:
    const char* p_;
    const char** furthest_;
    const Span* next_;
    const Span* last_;
  };

 private:
  bool dispatch(const Event& e);
  bool number(const Event& e);
  void release_partial();
  bool end_container();
  std::string at(std::size_t offset) const;  // " at line L column C"
  void mark(bool after_number = false);

  struct Entry {
    std::unique_ptr<Frame> frame;
    bool counted;
  };
  std::string_view text_;
  int max_depth_;
  int depth_ = 0;
  const char* furthest_;
  std::size_t mark_ = 0;  // offset just past the current event's token
  std::vector<Entry> stack_;
  std::vector<Span> too_large_;  // in text order
  std::size_t next_too_large_ = 0;
  bool root_done_ = false;
  bool out_of_memory_ = false;
  std::optional<std::string> error_;
};

// How to read one value into a T: `static bool read(Reader&, T&, const Event&)`.
// Types without a specialisation below are records (see Record).
template <class T, class = void>
struct Value;

// A record type's descriptor; specialise with
//   static constexpr std::string_view name = "struct R";
//   static constexpr Field<R> fields[] = {required<&R::a>("a"), optional<&R::b>("b"), ...};
template <class R>
struct Record;

enum class Presence {
  Required,   // absent: "missing field"; null: as the value's type decides (an error unless optional)
  Optional,   // a std::optional member: absent or null leaves it empty
  Defaulted,  // absent keeps the member's default; null is an error
};

template <class R>
struct Field {
  std::string_view key;
  Presence presence;
  bool (*read)(Reader&, R&, const Event&);
};

template <class M>
struct MemberOf;
template <class C, class T>
struct MemberOf<T C::*> {
  using Class = C;
  using Type = T;
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <auto M>
bool read_member(Reader& r, typename MemberOf<decltype(M)>::Class& rec, const Event& e) {
  return Value<typename MemberOf<decltype(M)>::Type>::read(r, rec.*M, e);
}

template <auto M>
constexpr Field<typename MemberOf<decltype(M)>::Class> required(std::string_view key) {
  return {key, Presence::Required, &read_member<M>};
}
template <auto M>
constexpr Field<typename MemberOf<decltype(M)>::Class> optional(std::string_view key) {
  static_assert(IsOptional<typename MemberOf<decltype(M)>::Type>::value,
                "an optional field is held in a std::optional");
  return {key, Presence::Optional, &read_member<M>};
}
template <auto M>
constexpr Field<typename MemberOf<decltype(M)>::Class> defaulted(std::string_view key) {
  return {key, Presence::Defaulted, &read_member<M>};
}

// An open record object: repeats caught at the key, unknown keys skipped, required
// keys checked at the close.
template <class R>
class RecordFrame final : public Frame {
 public:
  explicit RecordFrame(R& out) : out_(out), seen_(std::size(Record<R>::fields), false) {}
  bool key(Reader& r, std::string& k) override {
    const auto& fields = Record<R>::fields;
    pending_ = -1;
    for (std::size_t i = 0; i < std::size(fields); ++i) {
      if (fields[i].key != k) continue;
      if (seen_[i]) return r.fail("duplicate field `" + k + "`");
      seen_[i] = true;
      pending_ = static_cast<int>(i);
      break;
    }
    return true;
  }
  bool value(Reader& r, const Event& e) override {
    if (pending_ < 0) return r.skip(e);
    return Record<R>::fields[pending_].read(r, out_, e);
  }
  bool end(Reader& r) override {
    const auto& fields = Record<R>::fields;
    for (std::size_t i = 0; i < std::size(fields); ++i)
      if (fields[i].presence == Presence::Required && !seen_[i])
        return r.fail("missing field `" + std::string(fields[i].key) + "`");
    r.pop();
    return true;
  }
  bool skips_next() const override { return pending_ < 0; }

 private:
  R& out_;
  std::vector<bool> seen_;
  int pending_ = -1;
};

// The default: a record.
template <class R, class>
struct Value {
  static bool read(Reader& r, R& out, const Event& e) {
    if (e.kind != Event::Kind::Object) return r.invalid_type(e, Record<R>::name);
    return r.push(std::make_unique<RecordFrame<R>>(out));
  }
};

template <>
struct Value<std::string> {
  static bool read(Reader& r, std::string& out, const Event& e);
};
template <>
struct Value<bool> {
  static bool read(Reader& r, bool& out, const Event& e);
};
template <>
struct Value<std::uint64_t> {
  static bool read(Reader& r, std::uint64_t& out, const Event& e);
};
template <>
struct Value<std::int64_t> {
  static bool read(Reader& r, std::int64_t& out, const Event& e);
};
template <>
struct Value<double> {
  static bool read(Reader& r, double& out, const Event& e);
};
// A path: a string without NUL bytes (a NUL could not reach the system intact).
template <>
struct Value<Path> {
  static bool read(Reader& r, Path& out, const Event& e);
};
// An RFC 3339 time (any offset), held in UTC.
template <>
struct Value<SysNanos> {
  static bool read(Reader& r, SysNanos& out, const Event& e);
};
// Any JSON value, depth-limited; the last of repeated keys wins.
template <>
struct Value<Json> {
  static bool read(Reader& r, Json& out, const Event& e);
};

template <class T>
struct Value<std::optional<T>> {
  static bool read(Reader& r, std::optional<T>& out, const Event& e) {
    if (e.kind == Event::Kind::Null) {
      out.reset();
      return true;
    }
    out.emplace();
    return Value<T>::read(r, *out, e);
  }
};

template <class T>
class ArrayFrame final : public Frame {
 public:
  explicit ArrayFrame(std::vector<T>& out) : out_(out) {}
  bool value(Reader& r, const Event& e) override {
    out_.emplace_back();
    return Value<T>::read(r, out_.back(), e);
  }
  bool end(Reader& r) override {
    r.pop();
    return true;
  }

 private:
  std::vector<T>& out_;
};

template <class T>
struct Value<std::vector<T>> {
  static bool read(Reader& r, std::vector<T>& out, const Event& e) {
    if (e.kind != Event::Kind::Array) return r.invalid_type(e, "a sequence");
    out.clear();
    return r.push(std::make_unique<ArrayFrame<T>>(out));
  }
};

template <class T>
class MapFrame final : public Frame {
 public:
  explicit MapFrame(std::map<std::string, T>& out) : out_(out) {}
  bool key(Reader&, std::string& k) override {
    current_ = &out_.insert_or_assign(std::move(k), T{}).first->second;
    return true;
  }
  bool value(Reader& r, const Event& e) override { return Value<T>::read(r, *current_, e); }
  bool end(Reader& r) override {
    r.pop();
    return true;
  }

 private:
  std::map<std::string, T>& out_;
  T* current_ = nullptr;
};

template <class T>
struct Value<std::map<std::string, T>> {
  static bool read(Reader& r, std::map<std::string, T>& out, const Event& e) {
    if (e.kind != Event::Kind::Object) return r.invalid_type(e, "a map");
    out.clear();
    return r.push(std::make_unique<MapFrame<T>>(out));
  }
};

template <class E>
struct Value<E, std::enable_if_t<std::is_enum_v<E>>> {
  static bool read(Reader& r, E& out, const Event& e) {
    if (e.kind != Event::Kind::String) return r.invalid_type(e, "enum " + std::string(JsonEnum<E>::type));
    const auto& names = JsonEnum<E>::names;
    auto v = from_json_name<E>(*e.s);
    if (!v) return r.unknown_variant(*e.s, std::span<const std::string_view>(names.data(), names.size()));
    out = *v;
    return true;
  }
};

// The bottom frame: takes the document's one value.
template <class T>
class RootFrame final : public Frame {
 public:
  explicit RootFrame(T& out) : out_(out) {}
  bool value(Reader& r, const Event& e) override { return Value<T>::read(r, out_, e); }
  bool end(Reader&) override { return false; }  // never called: containers push their own frames

 private:
  T& out_;
};

}  // namespace json_read
}  // namespace tevo_core

// Regular expressions on PCRE2 with Unicode semantics, run under match and depth limits.
// Running out of memory, the engine's (a compile's heap, a match's frames past what the
// system gives or past the heap limit) or the process's (a pattern, its match context,
// a matcher's match data, a match's groups), is the error "Cannot allocate memory" with
// cause OutOfMemory from every call that returns a Result: never an engine error of
// another kind, and never "no match".
#pragma once

#include "tevo_core/error.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tevo_core {

// The limits every match runs under; hitting one is an error, never "no match".
inline constexpr std::uint32_t kRegexMatchLimit = 10'000'000;
inline constexpr std::uint32_t kRegexDepthLimit = 10'000;

// Byte range [start, end) of a match or of a group within the subject.
struct RegexSpan {
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const RegexSpan&) const = default;
};

// One match: group 0 is the whole match; a group that took no part is nullopt,
// an empty one has start == end.
struct RegexMatch {
  std::vector<std::optional<RegexSpan>> groups;

  // The whole match.
  const RegexSpan& whole() const { return *groups[0]; }
  // The text of group `i` within `subject`, nullopt when it took no part.
  std::optional<std::string_view> group(std::string_view subject, std::size_t i) const;
};

// A compiled pattern (PCRE2_UTF | PCRE2_UCP); an invalid UTF-8 sequence in a
// subject matches no pattern item and no match crosses it, though anchors may
// take it for a boundary. Immutable after compilation, safe to share between threads.
class Regex {
 public:
  // Compiles `pattern`; the error names the engine's message and the offset:
  // "{message} at offset {n}" ("Cannot allocate memory" when memory runs out). With
  // `jit`, subjects of 32 KiB and more run as machine code where the platform allows,
  // compiled on the first such subject.
  static Result<Regex> compile(std::string_view pattern, bool jit = false);

  // As compile, for a pattern that only ever meets subjects the caller has found to be
  // valid UTF-8 (RegexMatcher::match_valid_at): the engine skips its own check of the
  // subject, which it otherwise makes on every match over the rest of the subject.
  // An invalid subject given to RegexMatcher::find is an error.
  static Result<Regex> compile_for_valid_text(std::string_view pattern, bool jit = false);

  struct Impl;

 private:
  static Result<Regex> make(std::string_view pattern, bool jit, std::uint32_t options);
  explicit Regex(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
  friend class RegexMatcher;
};

// The matches of one pattern: reusable match state, for scanning many subjects in a
// row without allocating per call; one matcher per thread.
class RegexMatcher {
 public:
  explicit RegexMatcher(const Regex& re);
  ~RegexMatcher();
  RegexMatcher(const RegexMatcher&) = delete;
  RegexMatcher& operator=(const RegexMatcher&) = delete;

  // The leftmost match starting at or after byte `from` of `subject`; nullopt
  // when there is none; an error when a limit is hit or the engine fails
  // ("regular expression match failed: {message}"), or "Cannot allocate memory" when
  // memory runs out (the match data included, which the constructor could not make).
  Result<std::optional<RegexMatch>> find(std::string_view subject, std::size_t from = 0);

  // The match that starts exactly at byte `at` of a subject the caller has found to be
  // valid UTF-8, if any; errors as for find. With a pattern from compile_for_valid_text
  // the engine does not check the subject again, so many matches on one long subject
  // cost only their own length.
  Result<std::optional<RegexMatch>> match_valid_at(std::string_view subject, std::size_t at);

 private:
  std::shared_ptr<const Regex::Impl> impl_;
  void* match_data_;  // pcre2_match_data_8
};

}  // namespace tevo_core

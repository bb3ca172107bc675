// The scanning machinery behind slots.h and slot_fills.h: the patterns and the
// envelope lines, walking a text's lines, finding the lines that can hold a marker or
// an envelope line, and reading the markers of one line. Not for callers outside the
// slot modules and their tests.
#pragma once

#include "tevo_core/code_blocks.h"
#include "tevo_core/regex.h"
#include "tevo_core/slots.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tevo_core::slot_detail {

inline constexpr std::string_view kMarkerOpen = "{{AGENT:";
inline constexpr std::string_view kEnvelopeKey = "TEVO:SLOT";
inline constexpr std::size_t npos = std::string_view::npos;

// The whole marker pattern SLOT_REGEX, compiled once per process on first use
// (thread-safe): "{{AGENT:" name (group 1), optionally white space, an em dash, white
// space and a description (group 2, no "}"), then "}}". The scan reads markers with
// LineMarkers; the tests hold it against the engine's own search with this pattern.
const Regex& slot_regex();

// The lines of `text`: split at LF, a CR right before the LF dropped, no extra
// empty line after a final LF; a lone CR stays in its line. Views into `text`.
std::vector<std::string_view> split_lines(std::string_view text);

// `lines` joined by single LFs, plus one LF when `final_lf`.
std::string join_lines(const std::vector<std::string_view>& lines, bool final_lf);

// True when the text's last byte is a line feed.
bool ends_with_lf(std::string_view text);

// True when `line` is a START line of `name` (names compared byte for byte).
bool is_envelope_start(std::string_view line, std::string_view name);

// True when `line` is an END line of `name`.
bool is_envelope_end(std::string_view line, std::string_view name);

// The canonical envelope lines: "<!-- TEVO:SLOT {} START -->" and "<!-- TEVO:SLOT {} END -->".
std::string envelope_start_line(std::string_view name);
std::string envelope_end_line(std::string_view name);

// The per-name marker pattern (the name inserted verbatim, not escaped), compiled;
// error "invalid slot name pattern for '{}': {}". Throws std::bad_alloc when memory
// runs out.
Result<Regex> compile_slot_name_pattern(std::string_view name);

// One marker found in a line: its byte range, name and raw (untrimmed) description.
struct SlotMarker {
  std::size_t start = 0;                        // offset of "{{"
  std::size_t end = 0;                          // offset just past "}}"
  std::string_view name;                        // group 1
  std::optional<std::string_view> description;  // group 2, trimmed; nullopt without the em-dash part
};

// The first occurrence of `key` in `text` at or after `from`, else npos.
std::size_t find_key(std::string_view text, std::string_view key, std::size_t from);

// One line of a text: its number, its bytes [begin, end) where `end` is the
// offset of its LF (or the text's end), its text without the LF and a CR before
// it, and the offset of the next line.
struct LineRef {
  std::size_t number = 0;
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t next = 0;
  std::string_view text;
};

// The line of `text` that starts at byte `begin`, numbered `number`.
LineRef line_from(std::string_view text, std::size_t begin, std::size_t number);

// Finds successive occurrences of one key, remembering the last search.
class KeyFinder {
 public:
  KeyFinder(std::string_view text, std::string_view key) : text_(text), key_(key) {}
  // The first occurrence at or after `from`.
  std::size_t next(std::size_t from);

 private:
  std::string_view text_, key_;
  std::size_t found_ = npos, from_ = 0;
  bool searched_ = false;
};

// Walks forward through the lines of a text, counting them on the way.
class LineWalker {
 public:
  explicit LineWalker(std::string_view text) : text_(text) {}
  // The line holding byte `pos`; positions never go back before the last line returned.
  LineRef at(std::size_t pos);

 private:
  std::string_view text_;
  std::size_t begin_ = 0;
  std::size_t number_ = 1;
};

// Walks the lines that hold a marker opening or an envelope keyword, in order;
// no other line can be a START or END line or hold a marker.
class CandidateLines {
 public:
  explicit CandidateLines(std::string_view text)
      : markers_(text, kMarkerOpen), envelopes_(text, kEnvelopeKey), walk_(text) {}
  // The next candidate line starting at or after byte `from` (a line start), if any.
  std::optional<LineRef> next(std::size_t from);

 private:
  KeyFinder markers_, envelopes_;
  LineWalker walk_;
};

// Code lines, parsed only when first asked for: a text without markers or envelope
// lines is never parsed. Throws std::bad_alloc as code_block_ranges.
class LazyCodeLines {
 public:
  explicit LazyCodeLines(std::string_view text) : text_(text) {}
  bool contains(std::size_t line);
  // Parses now: what is built after it never stands beside the parser's tree, which
  // is gone once the code lines are known.
  void load();

 private:
  std::string_view text_;
  std::optional<CodeLineRanges> ranges_;
};

// The name of a START line (`re` the START pattern) or an END line (the END pattern).
std::optional<std::string_view> envelope_name(std::string_view line, const Regex& re);

// The markers of one line. A marker is where SLOT_REGEX matches when the search
// starts at one of the line's "{{AGENT:" openings: the line's markers are its
// leftmost such match and then each next one at or after the end of the last.
//
// Each opening is read in time proportional to its name and the white space after
// it, not to the rest of the line. Only the head of a marker, "{{AGENT:", the name,
// and the optional white space, em dash and white space, goes to the engine; the
// rest follows from the pattern: the description takes every character up to the
// first "}" after the opening (no item before it can be a "}"), so the marker ends
// there when a second "}" follows, and only then. Invalid UTF-8 matches no item, so
// an opening with such bytes before that "}" is no marker; the line's validity is
// read once, in one forward pass, and the engine never checks it again.
class LineMarkers {
 public:
  explicit LineMarkers(std::string_view line);

  // The marker at the opening at byte `open` (where "{{AGENT:" stands), if any.
  std::optional<SlotMarker> at(std::size_t open);

  // The leftmost marker starting at or after byte `from`.
  std::optional<SlotMarker> next(std::size_t from);

  // The leftmost marker of the line.
  std::optional<SlotMarker> first() { return next(0); }

  // Calls `f` for every marker of the line, leftmost first.
  template <class F>
  void each(F&& f) {
    for (auto m = next(0); m; m = next(m->end)) f(*m);
  }

 private:
  // True when bytes [a, b) are valid UTF-8 (`a` a character boundary); calls with
  // a growing `a` read each byte once.
  bool valid(std::size_t a, std::size_t b);

  std::string_view line_;
  RegexMatcher head_;
  std::size_t close_ = npos;  // the first "}" at or after close_from_
  std::size_t close_from_ = npos;
  std::size_t valid_from_ = 0, valid_to_ = 0;  // [valid_from_, valid_to_) is valid
  std::size_t bad_ = npos;                     // an invalid sequence starts at valid_to_
};

// True when `name` consists of word characters only (a name a marker can have):
// then its per-name pattern matches exactly where a marker of that name stands.
bool word_name(std::string_view name);

// Appends text[a, b) as rebuilt lines would give it: every CR before an LF dropped.
void append_lines(std::string& out, std::string_view text, std::size_t a, std::size_t b);

// Writes fill_slot's legacy-mode warning for `name` to standard error.
void warn_legacy(std::string_view name);

}  // namespace tevo_core::slot_detail

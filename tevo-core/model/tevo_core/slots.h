// Slot markers ("{{AGENT:name}}") and their envelopes in Markdown text: the names of
// envelope lines, finding, listing, counting, wrapping and filling. The patterns and
// the line helpers behind them are slots_detail.h's.
//
// Every operation reads a text's envelopes alike: a START or END line that stands on
// a code line is an example, not an envelope line, for the listing, the counts, the
// fills, the envelope names and the legacy flag. Finding, listing, counting and
// filling take time linear in the text's length however long its lines are; many
// fills of one text in a row are SlotFills' (slot_fills.h). Every operation throws
// std::bad_alloc when memory runs out.
// The marker, START and END patterns are compiled once per process on first use; a
// compile failure ends the process with "compile-time-constant SLOT_REGEX" (or
// "... ENVELOPE_START_RE", "... ENVELOPE_END_RE") on standard error. Running out of
// memory in the engine, compiling or matching, is std::bad_alloc like any other.
#pragma once

#include "tevo_core/error.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tevo_core {

// One reported slot: a marker occurrence or an envelope.
struct SlotInfo {
  std::string name;                        // the slot's name
  std::optional<std::string> description;  // text after the em dash, trimmed; absent without one
  std::size_t line = 0;                    // 1-based line the entry is reported for
  bool in_code_block = false;              // `line` lies inside a code block
  bool legacy = false;                     // the name has no envelope START line in the text

  bool operator==(const SlotInfo&) const = default;
};

// The name of a START line (its trimmed form matches ENVELOPE_START_RE), else nullopt.
std::optional<std::string_view> envelope_start_name(std::string_view line);

// The name of an END line (its trimmed form matches ENVELOPE_END_RE), else nullopt.
std::optional<std::string_view> envelope_end_name(std::string_view line);

// Every marker occurrence, by line and left to right within a line, code blocks
// included; `legacy` when the name has no envelope outside code blocks.
std::vector<SlotInfo> find_slots(std::string_view text);

// A slot is what the listing's walk visits, in line order: each envelope whose START
// line stands outside code blocks and outside the bodies of the envelopes before it,
// filled or empty (its body ends at the first later END line of the name outside code
// blocks, or at the text's end: an envelope without an END line is one slot), and each
// bare marker outside code blocks and outside those envelopes whose name has no
// envelope. The lines of an envelope's body hold no slot of their own: a marker, START
// or END line among them is the envelope's text. The listing, the counts, the wrapping
// and the fills all stand on this one walk.

// The slots that still wait for text: empty envelopes (at their START line; blank, or
// a body line whose first marker is the envelope's own) and the bare markers, in line
// order.
std::vector<SlotInfo> list_empty(std::string_view text);

// The names of all the slots, filled or empty, one per slot in line order.
std::vector<std::string> list_slot_names(std::string_view text);

// How many slots the text has and how many of them are empty (the entries of
// list_empty), counted in one walk of the text without building the lists.
struct SlotTally {
  std::size_t slots = 0;
  std::size_t empty = 0;
};
SlotTally tally_slots(std::string_view text);

// Wraps each line whose first marker is bare (outside code blocks and the bodies of the
// envelopes the walk visits, its name without an envelope) between the canonical START
// and END lines of that name: every line of such a body is copied unchanged, and after
// a START line without an END line nothing is wrapped. Wrapping never
// changes which lines are code: a line whose wrapping would (the END line's "-->"
// closing a comment the line opened, the START line ending the paragraph that an
// indented line below continued, ...) stays unwrapped. The lines are decided in
// order, each wrapped when that keeps every line's code status given the lines
// chosen before it.
std::string expand_slot_envelopes(std::string_view text);

// True when a START line of `name` stands outside code blocks: fill_slot fills the
// name in envelope mode.
bool has_envelope(std::string_view text, std::string_view name);

// True when a marker of `name` stands outside code blocks and every such marker lies
// inside the body of an envelope of another name that the walk visits.
bool only_in_other_bodies(std::string_view text, std::string_view name);

// Puts `value` into slot `name`, inserted as it is, acting on what the walk visits:
// - where it visits envelopes of the name, the first of them that is blank, holds a
//   marker of its own name anywhere in its body, or any with `replace` (none: the text
//   comes back unchanged);
// - else, where it visits bare markers of the name, the first of them (legacy mode);
// - only where it visits no slot of the name, the text line by line: envelope mode on
//   the START lines of the name (each inside a visited envelope's body), which must
//   keep within the body around them, else legacy mode in place of the leftmost match
//   of the name's pattern on the first line outside code blocks that has one (never
//   on a visited envelope's START or END line).
// Legacy mode first writes its warning on standard error. A fill replaces one body or
// one marker and never removes or moves a visited envelope's START or END line.
// Errors: "slot '{}' has a START line without an END line" when an envelope examined
// has no END line of its name after it (outside code blocks), or, inside a visited
// body, its END line stands past the END line of that body; "slot '{}' not found
// outside code blocks"; "invalid slot name pattern for '{}': {}" when the name's
// pattern does not compile or its matching runs into the engine's limits. On an error
// the text is not changed. Throws std::bad_alloc when memory runs out, in that
// pattern's engine too. The programs fill through SlotFills (slot_fills.h) and
// fill_slots (document.h); kept as the library's named entry point of one fill.
Result<std::string> fill_slot(std::string_view text, std::string_view name, std::string_view value, bool replace);

// fill_slot without the legacy-mode warning.
Result<std::string> fill_slot_quiet(std::string_view text, std::string_view name, std::string_view value, bool replace);

// Legacy mode of fill_slot alone: the warning, then the first bare marker of the name
// that the walk visits, else the first match outside code blocks as fill_slot's. No
// program calls it (fill_slot picks the mode itself); kept as the library's named
// entry point of the legacy fill.
Result<std::string> fill_slot_legacy(std::string_view text, std::string_view name, std::string_view value);

}  // namespace tevo_core

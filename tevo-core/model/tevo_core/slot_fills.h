// Many slot fills on one document in one run, in time linear in the document's size
// plus the values' size.
#pragma once

#include "tevo_core/error.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tevo_core {

// A document under a run of queries and fills. Each answer is what list_empty,
// find_slots, has_envelope, only_in_other_bodies and fill_slot give on the text as the
// fills before it left it, byte for byte; the text is read once, and each fill then
// costs the size of what it replaces. Memory beyond the text grows with its envelopes
// and with the markers of the names asked about. A fill whose value or place could
// change which lines are code (a value that opens a fence or an HTML block, a marker
// whose line could change its kind) is made as fill_slot makes it, on the whole text,
// and so is every one after it.
// Every member throws std::bad_alloc when memory runs out.
class SlotFills {
 public:
  // `names`: the names the run will ask about or fill. A question about another name
  // is still answered right, but from then on every answer reads the whole text.
  SlotFills(std::string text, const std::vector<std::string>& names);
  ~SlotFills();
  SlotFills(const SlotFills&) = delete;
  SlotFills& operator=(const SlotFills&) = delete;

  // list_empty lists a slot of this name.
  bool listed_empty(std::string_view name);

  // The text has an envelope of this name: a START line outside code blocks.
  bool has_envelope(std::string_view name);

  // find_slots reports a marker of this name, code blocks included.
  bool has_marker(std::string_view name);

  // A marker of this name stands outside code blocks, each one inside the body of an
  // envelope of another name (slots.h's only_in_other_bodies).
  bool only_in_other_bodies(std::string_view name);

  // The number of entries of list_empty.
  std::size_t empty_count();

  // fill_slot on the text as it is now (its legacy-mode warning included); true when
  // the text changed. Errors: those of fill_slot.
  Result<bool> fill(std::string_view name, std::string_view value, bool replace);

  // The text as the fills left it.
  const std::string& text();

  struct Index;

 private:
  // Builds the text from the index and drops the index: from here on every answer
  // reads the whole text.
  void to_plain();
  Result<bool> plain_fill(std::string_view name, std::string_view value, bool replace, bool warned);
  // The steps of fill on the index, for a name with envelopes and for a legacy marker.
  Result<bool> fill_envelope(std::string_view name, std::string_view value, bool replace);
  Result<bool> fill_legacy(std::string_view name, std::string_view value, bool replace);

  std::string text_;  // the document as read while indexed, else as it is now
  std::unique_ptr<Index> index_;
};

}  // namespace tevo_core

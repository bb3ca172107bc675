// Documents whose fills must act on the slots the listing's walk visits: markers and
// envelope lines inside another envelope's body, and envelopes without their END line.
// One table for every road that fills (fill_slot, SlotFills, dalm-fill, the save).
#pragma once

#include "testing/slot_lines.h"

#include <string>
#include <vector>

namespace tevo_testing {

// One document and the fill of slot `name` with the value "V".
struct FillCase {
  const char* what;
  std::string doc;
  std::string name;
  std::string filled;      // the document after fill_slot; empty: it fails with `error`
  std::string error;       // fill_slot's error
  bool listed = false;     // list_empty lists a slot `name`: dalm-fill fills it
  bool legacy = false;     // fill_slot writes its legacy-mode warning first
  std::string skip = {};   // dalm-fill's warning when it skips an unlisted slot ("": none)
  std::string saved = {};  // the save's body where wrapping the markers changes it ("": `filled`)
};

inline std::string no_end_line(const std::string& name) {
  return "slot '" + name + "' has a START line without an END line";
}

inline std::string skipped_in_body(const std::string& name) {
  return "warning: slot '" + name + "' only found inside another slot's body; skipping\n";
}

inline std::vector<FillCase> fill_cases() {
  const std::string a_mentions_b = S("a") + "\nsee {{AGENT:b}} below\n" + E("a") + "\n\n";
  const std::string b_quotes_a = S("b") + "\nb text\n" + S("a") + "\n";
  const std::string a_unterminated = S("a") + "\n{{AGENT:a}}\n" + S("b") + "\n";
  return {
      {"a's body mentions b, a bare b below: the bare b", a_mentions_b + "{{AGENT:b}}\n", "b", a_mentions_b + "V\n", "",
       true, true, "", a_mentions_b + S("b") + "\nV\n" + E("b") + "\n"},
      {"b's body holds a START line of a and a's marker: the empty a after b",
       b_quotes_a + "{{AGENT:a}}\n" + E("b") + "\n\n" + S("a") + "\n\n" + E("a") + "\n", "a",
       b_quotes_a + "{{AGENT:a}}\n" + E("b") + "\n\n" + S("a") + "\nV\n" + E("a") + "\n", "", true},
      {"b's body holds a START line of a and other text: the empty a after b",
       b_quotes_a + "more b text\n" + E("b") + "\n\n" + S("a") + "\n\n" + E("a") + "\n", "a",
       b_quotes_a + "more b text\n" + E("b") + "\n\n" + S("a") + "\nV\n" + E("a") + "\n", "", true},
      {"no a outside b's body, whose a has its END line inside it: that a",
       S("b") + "\n" + S("a") + "\n{{AGENT:a}}\n" + E("a") + "\n" + E("b") + "\n", "a",
       S("b") + "\n" + S("a") + "\nV\n" + E("a") + "\n" + E("b") + "\n", "", false, false, skipped_in_body("a")},
      {"no a outside b's body, whose a has no END line", S("b") + "\n" + S("a") + "\n{{AGENT:a}}\n" + E("b") + "\n",
       "a", "", no_end_line("a"), false, false, skipped_in_body("a")},
      {"no a outside b's body, whose a ends after b's END line",
       S("b") + "\n" + S("a") + "\n{{AGENT:a}}\n" + E("b") + "\n" + E("a") + "\n", "a", "", no_end_line("a"), false,
       false, skipped_in_body("a")},
      {"an envelope without an END line before another one: it is refused", a_unterminated + "\n" + E("b") + "\n", "a",
       "", no_end_line("a"), true},
      {"an envelope without an END line before another one: that one", a_unterminated + "\n" + E("b") + "\n", "b",
       a_unterminated + "V\n" + E("b") + "\n", "", false},
      {"the second marker of a wrapped line, no bare b outside every envelope",
       S("a") + "\n{{AGENT:a}} {{AGENT:b}}\n" + E("a") + "\n", "b", S("a") + "\n{{AGENT:a}} V\n" + E("a") + "\n", "",
       false, true, skipped_in_body("b")},
  };
}

}  // namespace tevo_testing

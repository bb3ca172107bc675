// Replacing "${name}" placeholders name after name, in time linear in the text.
#pragma once

#include "tevo_core/error.h"

#include <span>
#include <string>
#include <string_view>

namespace tevo_core {

// One step of a rendering: every placeholder "${" name "}" becomes `value`. A name is
// any text ("$", "{" and "}" included).
struct Substitution {
  std::string_view name;
  std::string_view value;
};

// `text` after the substitutions, one after another in the order given, each replacing
// every non-overlapping occurrence of its placeholder, leftmost first, in the text the
// ones before it left. What a substitution inserts is not searched for its own
// placeholder again, but the later substitutions see it: a value may hold a later
// name's placeholder, and a placeholder may form where an inserted value meets the text
// beside it ("${a}{b}" with a = "$" gives "${b}" to the substitution of b). The result
// is byte for byte that of those replacements done one by one. Time: the names are
// read once, the text and each value inserted once (a value is not copied until the
// result is written out), and the text after an inserted value again only as far as
// it may still complete a placeholder begun before it. Where the characters read,
// rescans included, grow beyond 8 times the text, the names and the values inserted,
// plus 1 MiB (names that run along long stretches of the text, switched back and forth
// by the values), the remaining substitutions are done one by one, at no more than
// plain replacement costs.
//
// Every render has a work bound, whichever way it goes. It counts each character the
// automaton reads (rescans included) and each placeholder it looks up at a "}", and 16
// for each piece spliced in; one by one, each pass counts every "$" of the text (each
// place a placeholder could begin), one for every 64 characters it runs over or copies,
// one for every 64 bytes of placeholder it compares at a "$" beyond the first 64, and 16
// for each occurrence replaced, and looks at the bound as it counts, so that a pass
// which finds nothing ends at the bound too. Past 64 times the text, the names and the
// values (each value once, however often it is inserted), plus 16 MiB, the render ends
// with the error "rendering exceeds its work limit" (cause WorkLimit). Throws
// std::bad_alloc when memory runs out.
Result<std::string> substitute_in_order(std::string_view text, std::span<const Substitution> substitutions);

}  // namespace tevo_core

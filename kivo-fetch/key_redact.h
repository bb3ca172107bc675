// Keeping the API key out of every text that reaches people: error texts, body
// excerpts, warnings.
#pragma once

#include "tevo_core/error.h"

#include <string>
#include <string_view>

namespace kivo_fetch {

// `text` with every form of `key` shown as "***". The service may echo the key as it
// was sent, decoded as a query is decoded ("%2F" as "/"; a "+" of the key also as a
// blank) or escaped as JSON writes strings ("\/", "\u002F"), and in any mix of these:
// each byte of the key may stand in the text as itself, as "%XX" (either letter case),
// as "\u00XX" or, for a slash, quotation mark or backslash, after a backslash. Where
// forms of different lengths start at one place, the longest is masked. An empty key
// leaves the text as it is.
std::string redact_key(std::string_view text, std::string_view key);

// Every message of `e` through redact_key.
void redact_key(tevo_core::Error& e, std::string_view key);

}  // namespace kivo_fetch

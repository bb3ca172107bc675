// Stock variables for the stock document templates, read from a stock data file.
//
// Two file forms are understood:
// - flat: one JSON object describing one stock (a fetched price record, an exchange
//   API item); its keys are tried with the variable's own name first;
// - collect-daily: an object with the key "sources" (its presence alone selects the
//   form) whose rows under sources.krx_ohlcv.data hold many stocks; the row of one
//   ticker is picked, the exchange's daily-data keys tried first.
// Reads one file; no configuration, database or clock; prints nothing.
#pragma once

#include "tevo_core/error.h"
#include "tevo_core/json_write.h"
#include "tevo_core/name_values.h"
#include "tevo_core/paths.h"

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tevo_core::stock_data {

// Variable name to text value.

// The variables of the file at `path`: from the flat form "stock_name", "price",
// "volume", "per", "pbr", "market_cap", "sector", "date" (as written); from the
// collect-daily row of `ticker` (byte-exact code match on "ISU_CD", else "srtnCd")
// "stock_name", "price", "volume", "market_cap", "sector", "open", "high", "low",
// "change", "change_pct" and "date" (the row's, else the document's, normalised).
// Never sets "ticker". The flat form ignores `ticker` and may give an empty map.
// Errors (outermost message):
//   "reading data file {}" (path; over the cause: missing, a directory, not UTF-8),
//   "parsing data file JSON {}" (path; over the parser's error, nesting deeper than 128
//     and "Cannot allocate memory" included),
//   "flat data file must be a JSON object",
//   "ticker is required when using collect-daily JSON {}" (path),
//   "collect-daily JSON is missing sources.krx_ohlcv.data",
//   "ticker {} not found in {}" (ticker, path),
//   "no usable variables found for ticker {}" (ticker).
Result<Variables> load_stock_vars(const Path& path, const std::optional<std::string>& ticker);

// Only load_stock_vars calls the next three; they stay public as the reader's named
// steps.

// The text of a JSON value: a string trimmed of Unicode white space (none when it is
// blank), an integer's digits, any other number in its shortest round-trip form with
// ".0" on whole values ("2.0", "1e16"), "true"/"false"; none for null, arrays, objects.
std::optional<std::string> value_to_string(const Json& value);

// Sets vars[name] from the first alias key of `object` whose value has a text;
// leaves `vars` alone when none has. Keys compare exactly.
void insert_first(Variables& vars, const std::string& name, const Json& object,
                  std::span<const std::string_view> aliases);

// "20250307" becomes "2025-03-07": exactly eight ASCII digits gain two hyphens (no
// calendar check); any other text is returned unchanged.
std::string normalize_date(std::string_view text);

}  // namespace tevo_core::stock_data

/*
 * Turns a stock data JSON file into named text variables. load_stock_vars reads and parses the
 * file, frees the raw text, then picks a reader: an object with a "sources" member is read as
 * collect-daily data, which needs a ticker to pick one row, and anything else is read as the flat
 * form. Each variable takes the first key in its alias list whose value value_to_string turns into
 * text. Eight-digit dates are rewritten with dashes.
 */
#include "tevo_core/stock_data.h"

#include "tevo_core/files.h"
#include "tevo_core/json_read.h"
#include "tevo_core/numbers.h"
#include "tevo_core/text.h"

#include <array>
#include <cerrno>
#include <new>
#include <string>
#include <utility>

namespace tevo_core::stock_data {

namespace {

using Aliases = std::span<const std::string_view>;

// A variable name and the JSON keys tried for it, in priority order.
struct Alias {
  const char* name;
  Aliases keys;
};

// Flat form: the variable's own name first.
constexpr std::string_view kFlatName[] = {"stock_name", "name", "ISU_NM", "itmsNm"};
constexpr std::string_view kFlatPrice[] = {"price", "TDD_CLSPRC", "clpr"};
constexpr std::string_view kFlatVolume[] = {"volume", "ACC_TRDVOL", "trqu"};
constexpr std::string_view kFlatPer[] = {"per"};
constexpr std::string_view kFlatPbr[] = {"pbr"};
constexpr std::string_view kFlatCap[] = {"market_cap", "MKTCAP", "mrktTotAmt"};
constexpr std::string_view kFlatSector[] = {"sector", "SECT_TP_NM", "MKT_NM"};
constexpr std::string_view kFlatDate[] = {"date", "BAS_DD", "basDt"};

// Flat-form variables. Because insert_first stops at the first usable key, "price" wins over
// "TDD_CLSPRC" when both are present.
const Alias kFlat[] = {{"stock_name", kFlatName}, {"price", kFlatPrice}, {"volume", kFlatVolume},
                       {"per", kFlatPer},         {"pbr", kFlatPbr},     {"market_cap", kFlatCap},
                       {"sector", kFlatSector},   {"date", kFlatDate}};

// Collect-daily rows: the exchange's daily-data keys first, our own names last.
constexpr std::string_view kRowName[] = {"ISU_NM", "itmsNm", "stock_name", "name"};
constexpr std::string_view kRowPrice[] = {"TDD_CLSPRC", "clpr", "price"};
constexpr std::string_view kRowVolume[] = {"ACC_TRDVOL", "trqu", "volume"};
constexpr std::string_view kRowCap[] = {"MKTCAP", "mrktTotAmt", "market_cap"};
constexpr std::string_view kRowSector[] = {"SECT_TP_NM", "MKT_NM", "sector"};
constexpr std::string_view kRowOpen[] = {"TDD_OPNPRC", "mkp", "open"};
constexpr std::string_view kRowHigh[] = {"TDD_HGPRC", "hipr", "high"};
constexpr std::string_view kRowLow[] = {"TDD_LWPRC", "lopr", "low"};
constexpr std::string_view kRowChange[] = {"CMPPREVDD_PRC", "vs", "change"};
constexpr std::string_view kRowChangePct[] = {"FLUC_RT", "fltRt", "change_pct"};

// Collect-daily variables. "date" is not listed here because read_collect_daily sets it from its
// own sources.
const Alias kRow[] = {{"stock_name", kRowName},     {"price", kRowPrice},   {"volume", kRowVolume},
                      {"market_cap", kRowCap},      {"sector", kRowSector}, {"open", kRowOpen},
                      {"high", kRowHigh},           {"low", kRowLow},       {"change", kRowChange},
                      {"change_pct", kRowChangePct}};

// The member `key` of `v` when `v` is an object that has it.
const Json* member(const Json& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

// value_to_string of the member, none when absent.
std::optional<std::string> member_text(const Json& v, std::string_view key) {
  const Json* m = member(v, key);
  return m ? value_to_string(*m) : std::nullopt;
}

Result<Variables> read_flat(const Json& doc) {
  // An object with none of the keys gives an empty result here, not an error, unlike
  // read_collect_daily.
  if (!doc.is_object()) return fail("flat data file must be a JSON object");
  Variables vars;
  for (const auto& a : kFlat) insert_first(vars, a.name, doc, a.keys);
  return vars;
}

Result<Variables> read_collect_daily(const Json& doc, const Path& path, const std::optional<std::string>& ticker) {
  if (!ticker) return fail("ticker is required when using collect-daily JSON " + display(path));
  Variables vars;

  const Json* sources = member(doc, "sources");
  const Json* ohlcv = sources ? member(*sources, "krx_ohlcv") : nullptr;
  auto doc_date = member_text(doc, "date");
  // The document's own "date" takes priority over krx_ohlcv's, and either is replaced later by a
  // date found in the row.
  if (!doc_date && ohlcv) doc_date = member_text(*ohlcv, "date");
  if (doc_date) vars["date"] = normalize_date(*doc_date);

  const Json* rows = ohlcv ? member(*ohlcv, "data") : nullptr;
  if (!rows || !rows->is_array()) return fail("collect-daily JSON is missing sources.krx_ohlcv.data");

  const Json* row = nullptr;
  // The first object row whose code matches is taken, and later duplicates are ignored. srtnCd is
  // used only when ISU_CD gives no text. Codes are compared as value_to_string text, so the
  // integer 5930 becomes "5930" and never matches "005930".
  for (const Json& candidate : *rows) {
    if (!candidate.is_object()) continue;
    auto code = member_text(candidate, "ISU_CD");
    if (!code) code = member_text(candidate, "srtnCd");
    if (code && *code == *ticker) {
      row = &candidate;
      break;
    }
  }
  if (!row) return fail("ticker " + *ticker + " not found in " + display(path));

  for (const auto& a : kRow) insert_first(vars, a.name, *row, a.keys);
  auto row_date = member_text(*row, "BAS_DD");
  if (!row_date) row_date = member_text(*row, "basDt");
  if (row_date) vars["date"] = normalize_date(*row_date);

  // A row with none of the alias keys still succeeds if a date was found at any level.
  if (vars.empty()) return fail("no usable variables found for ticker " + *ticker);
  return vars;
}

}  // namespace

// Strings are trimmed and a blank one gives none, so "  12 " gives "12" and "   " gives nothing.
// Numbers and booleans become text. Null, arrays and objects give none.
std::optional<std::string> value_to_string(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string: {
      std::string_view t = trim_ws(value.get_ref<const std::string&>());
      if (t.empty()) return std::nullopt;
      return std::string(t);
    }
    case Json::value_t::number_integer:
      return std::to_string(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return std::to_string(value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return format_double(value.get<double>(), FloatStyle::JsonFloat);
    case Json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    default:
      return std::nullopt;
  }
}

// Absent or unusable keys are skipped. If no key yields text, vars[name] is left as it was, so an
// earlier value survives.
void insert_first(Variables& vars, const std::string& name, const Json& object, Aliases aliases) {
  for (std::string_view key : aliases) {
    if (auto text = member_text(object, key)) {
      vars[name] = std::move(*text);
      return;
    }
  }
}

// Only exactly eight ASCII digits are reshaped, without checking ranges: "12345678" becomes
// "1234-56-78". Any other text is returned unchanged.
std::string normalize_date(std::string_view text) {
  if (text.size() != 8) return std::string(text);
  for (char c : text)
    if (c < '0' || c > '9') return std::string(text);
  return std::string(text.substr(0, 4)) + "-" + std::string(text.substr(4, 2)) + "-" + std::string(text.substr(6, 2));
}

Result<Variables> load_stock_vars(const Path& path, const std::optional<std::string>& ticker) {
  Json doc;
  {
    auto text = read_text_file(path);
    if (!text) return std::unexpected(std::move(text.error()).context("reading data file " + display(path)));
    auto parsed = read_json_value(*text);
    // Swapping with an empty string releases the buffer's capacity, which clear() alone need not
    // do.
    std::string().swap(*text);  // the text's memory is free before the variables are made
    if (!parsed) return std::unexpected(std::move(parsed.error()).context("parsing data file JSON " + display(path)));
    doc = std::move(*parsed);
  }
  // A large document is let go without allocating, whichever way the reading ends.
  struct Release {
    Json& doc;
    // Runs on every return after the document is filled, including the out-of-memory path below.
    ~Release() { release_json(doc); }
  } release{doc};
  try {
    // Any object with "sources" takes this path. If "sources" is not an object, it fails with the
    // missing-data error.
    if (doc.is_object() && doc.contains("sources")) return read_collect_daily(doc, path, ticker);
    return read_flat(doc);
  } catch (const std::bad_alloc&) {
    // Only std::bad_alloc becomes an error value. Other exceptions propagate after Release has
    // run.
    return std::unexpected(out_of_memory_error().context("parsing data file JSON " + display(path)));
  }
}

}  // namespace tevo_core::stock_data

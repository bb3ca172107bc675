// One kivo-fetch run: configuration, ticker list, plan, key, dry run, the fetches
// through the daily cache, the printed result and the recorded run.
#pragma once

#include "cli.h"
#include "tevo_core/clock.h"
#include "tevo_core/config.h"
#include "tevo_core/error.h"
#include "tevo_core/run.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo_fetch {

// The ticker list: `ticker` as typed, then each comma-separated piece of `tickers`
// trimmed of Unicode white space, empty and repeated pieces skipped.
std::vector<std::string> collect_tickers(const std::optional<std::string>& ticker,
                                         const std::optional<std::string>& tickers);

// TEVO_KRX_API_KEY, else KRX_API_KEY (each only when set, valid UTF-8 and not empty).
// Error: the seven-line help text that names both variables.
tevo_core::Result<std::string> resolve_api_key();

// The first (at most) 4 bytes of the key ending on a character boundary, then "***";
// a key of 4 bytes or fewer gives "***".
std::string mask_key(std::string_view key);

// The ticker list as ["005930", "000660"]: a quotation mark or backslash inside after a
// backslash, \n, \r, \t and \0 as such, every other control character (U+0000 to
// U+001F, U+007F to U+009F) as \u{hex} of its code point.
std::string bracket_list(const std::vector<std::string>& items);

// Records the run (duration up to now): the JSONL entry and the execution row, each
// under its `logging` switch; failures are warning lines on standard error.
void log_fetch(const tevo_core::TevoConfig& config, const std::string& command, std::int32_t exit_code, bool dry_run,
               const tevo_core::RunStart& start);

// The run; gives the process status (0, or 10 after the failed outcomes of a missing
// ticker list or API key), or an error that the entry prints as "Error: {chain}": a
// failed candle fetch, or a client that cannot be built ("building HTTP client: ..."),
// which the first request that needs it finds out.
tevo_core::Result<int> run(const Cli& cli, const tevo_core::RunStart& start);

}  // namespace kivo_fetch

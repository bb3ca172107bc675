// Standard per-user directories; pure computations that create nothing.
#pragma once

#include "tevo_core/paths.h"

namespace tevo_core {

// HOME, or "." when it is not set: the home lookup of config_dir and state_dir, kept
// public as the directories' named home lookup.
Path home_dir();
// $XDG_CONFIG_HOME/tevo-tools, else <home>/.config/tevo-tools.
Path config_dir();
// $XDG_STATE_HOME/tevo-tools, else <home>/.local/state/tevo-tools.
Path state_dir();
// TEVO_OUTPUT_DIR, or ".": the root of the stock documents and the market data.
Path output_root();
// TEVO_OUTPUT_DIR, or "./outputs": where work orders, reports and rendered templates go.
Path document_output_dir();
// output_root/Stock/data; only stock_cache_dir stands on it, kept public as the
// named folder of the stock data.
Path stock_data_dir();
// stock_data_dir/cache.
Path stock_cache_dir();

}  // namespace tevo_core

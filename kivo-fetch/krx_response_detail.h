// The records made from the service's items: the pure part of the fetches of
// krx_response.h, which add the request. For krx_response.cc and its test.
#pragma once

#include "krx_response.h"
#include "records.h"

#include <string>
#include <vector>

namespace kivo_fetch {

PriceResult price_from_item(const KrxItem& item, std::string tool_version, std::string collected_at);
OhlcvResult ohlcv_from_items(const std::vector<KrxItem>& items, const std::string& ticker, const std::string& from,
                             const std::string& to, std::string tool_version, std::string collected_at);

}  // namespace kivo_fetch

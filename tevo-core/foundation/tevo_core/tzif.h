// A reader of compiled time zone files (TZif, RFC 8536): the UTC offset of one zone
// at an instant, without loading the whole zone database.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace tevo_core {

// The zone's offset from UTC at `t`, from the bytes of a TZif file; none when the
// data is not a TZif file or the instant lies past its last transition under a
// daylight-saving rule this reader does not evaluate.
std::optional<std::chrono::seconds> tzif_offset(std::string_view data, std::chrono::sys_seconds t);

}  // namespace tevo_core

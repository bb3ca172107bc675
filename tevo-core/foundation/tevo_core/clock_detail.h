// The clock's readings for a given instant and zone file, behind clock.h's readings of
// now. For clock.cc and the tests that state an instant.
#pragma once

#include "tevo_core/clock.h"

#include <chrono>
#include <string_view>

namespace tevo_core {

// The Asia/Seoul offset from UTC at `now`, from the bytes of the zone's compiled
// file; a fixed +09:00 when they do not read as one (or say nothing for `now`).
std::chrono::seconds operational_offset_at(std::string_view zone_file, SysNanos now);

// operational_datetime() at the instant `now`.
OperationalDateTime operational_datetime_at(SysNanos now);

}  // namespace tevo_core

// The machine's local time (TZ rules honoured) as RFC 3339 text.
#pragma once

#include <string>

namespace tevo_core {

// Now in the machine's local time zone, such as "2026-12-16T06:03:34.120-08:00":
// the fraction left out when zero, else 3, 6 or 9 digits (the fewest exact), and
// the offset always as a sign and hh:mm (never "Z").
std::string rfc3339_local_now();

}  // namespace tevo_core

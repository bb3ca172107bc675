// The local time text of a given instant, behind rfc3339_local_now. For local_time.cc
// and its test.
#pragma once

#include <ctime>
#include <string>

namespace tevo_core {

// rfc3339_local_now() at the instant `ts`.
std::string rfc3339_local_at(const struct timespec& ts);

}  // namespace tevo_core

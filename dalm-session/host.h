// The machine a session runs on: its name and the location code the session code carries.
#pragma once

#include "tevo_core/paths.h"

#include <map>
#include <string>

namespace dalm_session {

// The location code of a host: the configured map first, then the built-in table, else "?".
std::string location_code(const std::string& host, const std::map<std::string, std::string>& configured);

// The machine's name: /etc/hostname trimmed, else HOSTNAME, else "unknown".
std::string host_name(const tevo_core::Path& hostname_file = "/etc/hostname");

}  // namespace dalm_session

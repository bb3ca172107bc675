#include "host.h"

#include "tevo_core/env.h"
#include "tevo_core/files.h"
#include "tevo_core/text.h"

namespace dalm_session {

using namespace tevo_core;

namespace {

// The workstations this build knows by name.
struct KnownHost {
  const char* name;
  const char* code;
};
constexpr KnownHost kBuiltinHosts[] = {
    {"tevo-home", "H"},
    {"tevo-work", "W"},
};

}  // namespace

std::string location_code(const std::string& host, const std::map<std::string, std::string>& configured) {
  if (auto it = configured.find(host); it != configured.end()) return it->second;
  for (const auto& known : kBuiltinHosts)
    if (host == known.name) return known.code;
  return "?";
}

std::string host_name(const Path& hostname_file) {
  // a file looked up, not given: anything but a regular file (a FIFO would block) counts as absent
  if (auto text = read_regular_text_file(hostname_file)) return std::string(trim_ws(*text));
  if (auto env = env_text("HOSTNAME")) return *env;
  return "unknown";
}

}  // namespace dalm_session

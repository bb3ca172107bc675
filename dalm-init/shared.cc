#include "shared.h"

#include <cerrno>

#include "cli.h"
#include "tevo_core/atomic_write.h"
#include "tevo_core/finish.h"
#include "tevo_core/slots.h"

namespace dalm_init {

using namespace tevo_core;

Error emit_failed(const CommonArgs& common, const std::string& message) {
  tevo_core::emit_failed(kTool, message, common);
  return Error(message);
}

Result<std::vector<std::pair<std::string, std::string>>> parse_pairs(const std::vector<std::string>& flat,
                                                                     std::string_view option) {
  if (flat.size() % 2 != 0) return fail(std::string(option) + " expects NAME VALUE pairs");
  std::vector<std::pair<std::string, std::string>> out;
  for (std::size_t i = 0; i < flat.size(); i += 2) out.emplace_back(flat[i], flat[i + 1]);
  return out;
}

std::vector<std::string> slot_names(std::string_view text) {
  std::vector<std::string> names;
  for (auto& s : find_slots(text))
    if (!s.in_code_block) names.push_back(std::move(s.name));
  return names;
}

std::size_t count_slots(std::string_view text) { return slot_names(text).size(); }

Result<bool> write_document(const Path& path, std::string_view text, bool replace) {
  if (replace) {
    if (auto r = atomic_write(path, text); !r) return std::unexpected(std::move(r.error()));
    return true;
  }
  auto r = atomic_create(path, text);
  if (r) return true;
  // the link step's EEXIST: another file (or a dangling link) holds the name
  const Error& e = r.error();
  if (e.msgs.size() == 2 && e.msgs.front() == sys_message(EEXIST) &&
      e.outermost().rfind("linking temp file to ", 0) == 0)
    return false;
  return std::unexpected(std::move(r.error()));
}

std::string variables_line(const std::map<std::string, std::string>& variables) {
  std::string out = "variables: ";
  bool first = true;
  for (const auto& [name, value] : variables) {
    if (!first) out += ", ";
    first = false;
    out += name + "=" + value;
  }
  return out;
}

}  // namespace dalm_init

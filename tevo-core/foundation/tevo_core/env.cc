/*
 * env_raw copies a variable's bytes; env_text treats a value that is not UTF-8 as if the variable
 * were absent.
 */
#include "tevo_core/env.h"

#include "tevo_core/text.h"

#include <cstdlib>

namespace tevo_core {

std::optional<std::string> env_raw(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> env_text(const char* name) {
  auto v = env_raw(name);
  if (v && !valid_utf8(*v)) return std::nullopt;
  return v;
}

}  // namespace tevo_core

/*
 * Derives the per-user and output directories from environment variables read through env_text. A
 * value that is not UTF-8 counts as unset and takes the fallback, while an empty value is used and
 * yields a relative path.
 */
#include "tevo_core/dirs.h"

#include "tevo_core/env.h"

namespace tevo_core {

Path home_dir() {
  auto home = env_text("HOME");
  return home ? Path(*home) : Path(".");
}

Path config_dir() {
  auto xdg = env_text("XDG_CONFIG_HOME");
  Path base = xdg ? Path(*xdg) : home_dir() / ".config";
  return base / "tevo-tools";
}

Path state_dir() {
  auto xdg = env_text("XDG_STATE_HOME");
  Path base = xdg ? Path(*xdg) : home_dir() / ".local/state";
  return base / "tevo-tools";
}

Path output_root() {
  auto out = env_text("TEVO_OUTPUT_DIR");
  return out ? Path(*out) : Path(".");
}

// This shares TEVO_OUTPUT_DIR with output_root but falls back to "./outputs" instead.
Path document_output_dir() {
  auto out = env_text("TEVO_OUTPUT_DIR");
  return out ? Path(*out) : Path("./outputs");
}

Path stock_data_dir() { return output_root() / "Stock" / "data"; }

Path stock_cache_dir() { return stock_data_dir() / "cache"; }

}  // namespace tevo_core

/*
 * Loads libcurl at run time with dlopen and resolves each function the fetcher calls into a
 * CurlApi of typed pointers. It then runs curl_global_init once. load_curl memoises the outcome
 * per library name in a process-wide map, so later calls hand out a pointer to the same CurlApi,
 * or the same error, without loading the library again.
 */
#include "curl_api.h"

#include <dlfcn.h>
#include <map>
#include <memory>
#include <string>

namespace kivo_fetch {

namespace {

// Casts the looked-up symbol to the member's own pointer type, so each CurlApi field keeps the
// exact libcurl signature.
template <class F>
bool resolve(void* lib, const char* name, F& fn) {
  fn = reinterpret_cast<F>(::dlsym(lib, name));
  return fn != nullptr;
}

tevo_core::Result<CurlApi> open_curl(const char* soname) {
  // RTLD_NOW binds every symbol at load time, and RTLD_LOCAL keeps the library's symbols out of
  // the global namespace.
  void* lib = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* why = ::dlerror();
    return tevo_core::fail(std::string("cannot load ") + soname + ": " + (why ? why : "unknown error"));
  }
  CurlApi api;
  struct Entry {
    const char* name;
    bool ok;
  };
  // Every lookup runs while the array is built, before any check. The loop below then reports the
  // first missing name in this order.
  const Entry entries[] = {
      {"curl_global_init", resolve(lib, "curl_global_init", api.global_init)},
      {"curl_easy_init", resolve(lib, "curl_easy_init", api.easy_init)},
      {"curl_easy_reset", resolve(lib, "curl_easy_reset", api.easy_reset)},
      {"curl_easy_setopt", resolve(lib, "curl_easy_setopt", api.easy_setopt)},
      {"curl_easy_perform", resolve(lib, "curl_easy_perform", api.easy_perform)},
      {"curl_easy_getinfo", resolve(lib, "curl_easy_getinfo", api.easy_getinfo)},
      {"curl_easy_strerror", resolve(lib, "curl_easy_strerror", api.easy_strerror)},
      {"curl_easy_cleanup", resolve(lib, "curl_easy_cleanup", api.easy_cleanup)},
      {"curl_url", resolve(lib, "curl_url", api.url)},
      {"curl_url_set", resolve(lib, "curl_url_set", api.url_set)},
      {"curl_url_get", resolve(lib, "curl_url_get", api.url_get)},
      {"curl_url_cleanup", resolve(lib, "curl_url_cleanup", api.url_cleanup)},
      {"curl_free", resolve(lib, "curl_free", api.free)},
  };
  // On a missing function the handle is closed, so no partial CurlApi stays loaded.
  for (const auto& e : entries)
    if (!e.ok) {
      ::dlclose(lib);
      return tevo_core::fail(std::string(soname) + " lacks " + e.name);
    }
  // The library stays loaded for the rest of the process.
  if (CURLcode rc = api.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK)
    return tevo_core::fail(std::string("initialising libcurl: ") + api.easy_strerror(rc));
  // Reached only when all lookups succeeded and global initialisation returned CURLE_OK.
  return api;
}

}  // namespace

tevo_core::Result<const CurlApi*> load_curl(const char* soname) {
  // One process, one thread of requests: a plain map of the names tried so far.
  static std::map<std::string, tevo_core::Result<CurlApi>> loaded;
  auto it = loaded.find(soname);
  // A failed load is stored as well, so a name that failed once is never tried again in this
  // process.
  if (it == loaded.end()) it = loaded.emplace(soname, open_curl(soname)).first;
  // Each call hands out its own copy of the stored error.
  if (!it->second) return std::unexpected(it->second.error());
  // The pointer stays valid because std::map nodes do not move when other names are added.
  return &*it->second;
}

}  // namespace kivo_fetch

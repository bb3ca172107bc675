// libcurl reached through dlopen: the few functions the fetcher calls, resolved
// from the versioned library when the first request is sent.
#pragma once

// The functions are called through pointers: no type-checking macros around them.
#define CURL_DISABLE_TYPECHECK 1
#include "tevo_core/error.h"

#include <curl/curl.h>

namespace kivo_fetch {

// The versioned name of the library the fetcher loads.
inline constexpr const char* kCurlLibrary = "libcurl.so.4";

// The libcurl functions in use, resolved and initialised (curl_global_init done).
struct CurlApi {
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_reset) easy_reset = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_url) url = nullptr;
  decltype(&curl_url_set) url_set = nullptr;
  decltype(&curl_url_get) url_get = nullptr;
  decltype(&curl_url_cleanup) url_cleanup = nullptr;
  decltype(&curl_free) free = nullptr;
};

// The functions of the library `soname`, loaded once per process and name and
// kept loaded. Errors: "cannot load {}: {}" (the name, the loader's message),
// "{} lacks {}" (a missing function), "initialising libcurl: {}".
tevo_core::Result<const CurlApi*> load_curl(const char* soname = kCurlLibrary);

}  // namespace kivo_fetch

// libcurl, loaded when a call first needs it (dlopen of libcurl.so.4) rather
// than linked: a command that posts nothing never loads it, nor the TLS,
// Kerberos and LDAP libraries it brings. One table of function pointers,
// filled once for the process and never unloaded.
#pragma once

// curl_easy_setopt and its kin as the plain functions they are (not the type
// checking macros), so that the table can hold them.
#ifndef CURL_DISABLE_TYPECHECK
#define CURL_DISABLE_TYPECHECK
#endif
#include <curl/curl.h>

#include <string>

namespace xc {

// The libcurl functions the bridge and the address check call.
#define XC_CURL_FUNCTIONS(X) \
  X(curl_global_init)        \
  X(curl_global_cleanup)     \
  X(curl_easy_init)          \
  X(curl_easy_cleanup)       \
  X(curl_easy_reset)         \
  X(curl_easy_setopt)        \
  X(curl_easy_perform)       \
  X(curl_easy_getinfo)       \
  X(curl_easy_strerror)      \
  X(curl_share_init)         \
  X(curl_share_setopt)       \
  X(curl_share_cleanup)      \
  X(curl_slist_append)       \
  X(curl_slist_free_all)     \
  X(curl_url)                \
  X(curl_url_set)            \
  X(curl_url_get)            \
  X(curl_url_cleanup)        \
  X(curl_free)

// Each member is named as the function it points to.
struct CurlApi {
#define XC_CURL_POINTER(name) decltype(&::name) name = nullptr;
  XC_CURL_FUNCTIONS(XC_CURL_POINTER)
#undef XC_CURL_POINTER
};

// The library's name as the dynamic loader finds it.
inline constexpr const char* kCurlLibrary = "libcurl.so.4";

// curlApi gives libcurl's functions, loading the library on the first call.
// It gives null when the library cannot be loaded or lacks one of them, and
// then `why` (when given) says so: "libcurl.so.4 cannot be loaded: " and the
// loader's reason. The outcome of the first call stands for the process.
// Thread-safe.
const CurlApi* curlApi(std::string* why = nullptr);

// loadCurlApi fills `api` from the library `soname` (each call opens it
// anew; curlApi keeps its first outcome). It gives false and `why` (when
// given) "SONAME cannot be loaded: " and the loader's reason when the library
// cannot be opened or lacks a function. Thread-safe.
bool loadCurlApi(const char* soname, CurlApi& api, std::string* why = nullptr);

}  // namespace xc

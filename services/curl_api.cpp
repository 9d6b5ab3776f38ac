#include "services/curl_api.h"

#include <dlfcn.h>

#include <mutex>

namespace xc {
namespace {

bool refuse(std::string* why, const char* soname, const char* reason) {
  if (why != nullptr)
    *why = std::string(soname) + " cannot be loaded: " + (reason != nullptr ? reason : "no reason given");
  return false;
}

}  // namespace

bool loadCurlApi(const char* soname, CurlApi& api, std::string* why) {
  // Loaded for good: the process keeps it until its end.
  void* library = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return refuse(why, soname, ::dlerror());
  CurlApi loaded;
#define XC_CURL_RESOLVE(name)                                             \
  loaded.name = reinterpret_cast<decltype(loaded.name)>(::dlsym(library, #name)); \
  if (loaded.name == nullptr) return refuse(why, soname, ::dlerror());
  XC_CURL_FUNCTIONS(XC_CURL_RESOLVE)
#undef XC_CURL_RESOLVE
  api = loaded;
  return true;
}

const CurlApi* curlApi(std::string* why) {
  static std::once_flag once;
  static CurlApi api;
  static bool loaded = false;
  static std::string problem;
  std::call_once(once, [] { loaded = loadCurlApi(kCurlLibrary, api, &problem); });
  if (!loaded) {
    if (why != nullptr) *why = problem;
    return nullptr;
  }
  return &api;
}

}  // namespace xc

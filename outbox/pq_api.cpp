/*
 * Fills a table of libpq function pointers at run time. One function opens a named library and
 * looks up each name; the other runs it once for the process and gives later callers that first
 * outcome, the table or the failure text.
 */
#include "outbox/pq_api.h"

#include <dlfcn.h>

#include <mutex>

namespace xc::outbox {
namespace {

bool refuse(std::string* why, const char* soname, const char* reason) {
  if (why != nullptr)
    *why = std::string(soname) + " cannot be loaded: " + (reason != nullptr ? reason : "no reason given");
  return false;
}

}  // namespace

bool loadPqApi(const char* soname, PqApi& api, std::string* why) {
  // Loaded for good: the process keeps it until its end.
  void* library = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return refuse(why, soname, ::dlerror());
  // Filled aside and copied out once each name is found, so a failed load leaves the caller's
  // table untouched.
  PqApi loaded;
#define XC_PQ_RESOLVE(name)                                             \
  loaded.name = reinterpret_cast<decltype(loaded.name)>(::dlsym(library, #name)); \
  if (loaded.name == nullptr) return refuse(why, soname, ::dlerror());
  XC_PQ_FUNCTIONS(XC_PQ_RESOLVE)
#undef XC_PQ_RESOLVE
  api = loaded;
  return true;
}

const PqApi* pqApi(std::string* why) {
  static std::once_flag once;
  static PqApi api;
  static bool loaded = false;
  static std::string problem;
  // Other threads wait here until the first load ends, so the statics are read below without a
  // lock.
  std::call_once(once, [] { loaded = loadPqApi(kPqLibrary, api, &problem); });
  if (!loaded) {
    if (why != nullptr) *why = problem;
    return nullptr;
  }
  return &api;
}

}  // namespace xc::outbox

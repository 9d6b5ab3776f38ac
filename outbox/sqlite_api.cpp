/*
 * Resolves libsqlite3's functions at run time into the pointers the store calls through. The first
 * call does the work, and its outcome, success or a message, stays in statics that later calls
 * only read.
 */
#include "outbox/sqlite_api.h"

#include <dlfcn.h>

#include <mutex>

namespace xc::outbox {

bool loadSqliteApi(std::string* why) {
  static std::once_flag once;
  static bool loaded = false;
  static std::string problem;
  // Every caller waits here until the first run has ended, so the reads of loaded and problem
  // below need no lock.
  std::call_once(once, [] {
    // Loaded for good: the process keeps it until its end.
    void* library = ::dlopen(kSqliteLibrary, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      const char* reason = ::dlerror();
      problem = std::string(kSqliteLibrary) + " cannot be loaded: " + (reason != nullptr ? reason : "no reason given");
      return;
    }
// The return leaves the lambda: the first missing name ends the loading with loaded still false,
// though the pointers before it are already set.
#define XC_SQLITE_RESOLVE(name)                                                                 \
  sqlite_api::name = reinterpret_cast<decltype(sqlite_api::name)>(::dlsym(library, #name));     \
  if (sqlite_api::name == nullptr) {                                                            \
    problem = std::string(kSqliteLibrary) + " cannot be loaded: it has no " #name;              \
    return;                                                                                     \
  }
    XC_SQLITE_FUNCTIONS(XC_SQLITE_RESOLVE)
#undef XC_SQLITE_RESOLVE
    loaded = true;
  });
  if (!loaded && why != nullptr) *why = problem;
  return loaded;
}

}  // namespace xc::outbox

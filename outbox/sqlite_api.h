// libsqlite3, loaded when a SQLite store is first opened (dlopen of
// libsqlite3.so.0) rather than linked, as libpq is (pq_api.h): a command
// that opens no store never loads it. Each function is a pointer of the
// same name in sqlite_api, filled once for the process and never unloaded,
// so that the store's code calls them as it would call libsqlite3's.
#pragma once

#include <sqlite3.h>

#include <string>

namespace xc::outbox {

// The libsqlite3 functions the SQLite store calls.
#define XC_SQLITE_FUNCTIONS(X)        \
  X(sqlite3_bind_blob64)              \
  X(sqlite3_bind_int64)               \
  X(sqlite3_bind_parameter_count)     \
  X(sqlite3_bind_text64)              \
  X(sqlite3_busy_timeout)             \
  X(sqlite3_clear_bindings)           \
  X(sqlite3_close_v2)                 \
  X(sqlite3_column_blob)              \
  X(sqlite3_column_bytes)             \
  X(sqlite3_column_count)             \
  X(sqlite3_column_type)              \
  X(sqlite3_errmsg)                   \
  X(sqlite3_errstr)                   \
  X(sqlite3_exec)                     \
  X(sqlite3_extended_result_codes)    \
  X(sqlite3_finalize)                 \
  X(sqlite3_free)                     \
  X(sqlite3_open_v2)                  \
  X(sqlite3_prepare_v3)               \
  X(sqlite3_reset)                    \
  X(sqlite3_step)                     \
  X(sqlite3_wal_checkpoint_v2)        \
  X(sqlite3_wal_hook)

namespace sqlite_api {
#define XC_SQLITE_POINTER(name) inline decltype(&::name) name = nullptr;
XC_SQLITE_FUNCTIONS(XC_SQLITE_POINTER)
#undef XC_SQLITE_POINTER
}  // namespace sqlite_api

// The library's name as the dynamic loader finds it.
inline constexpr const char* kSqliteLibrary = "libsqlite3.so.0";

// loadSqliteApi loads the library and fills sqlite_api's pointers, once for
// the process; true when they are all there, false with `why` ("libsqlite3.so.0
// cannot be loaded: ...") otherwise, then and on every later call.
// Thread-safe: the pointers are filled before any call returns true.
bool loadSqliteApi(std::string* why);

}  // namespace xc::outbox

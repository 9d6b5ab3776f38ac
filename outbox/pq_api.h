// libpq, loaded when a PostgreSQL store is first opened (dlopen of
// libpq.so.5) rather than linked: an outbox in SQLite, and every command
// that opens no store, never loads it. One table of function pointers,
// filled once for the process and never unloaded.
#pragma once

#include <libpq-fe.h>

#include <string>

namespace xc::outbox {

// The libpq functions the PostgreSQL store calls.
#define XC_PQ_FUNCTIONS(X) \
  X(PQconnectdb)           \
  X(PQstatus)              \
  X(PQerrorMessage)        \
  X(PQfinish)              \
  X(PQsetNoticeProcessor)  \
  X(PQprepare)             \
  X(PQexecPrepared)        \
  X(PQexec)                \
  X(PQresultStatus)        \
  X(PQresultErrorMessage)  \
  X(PQclear)               \
  X(PQntuples)             \
  X(PQnfields)             \
  X(PQftype)               \
  X(PQgetisnull)           \
  X(PQgetvalue)            \
  X(PQgetlength)

// Each member is named as the function it points to.
struct PqApi {
#define XC_PQ_POINTER(name) decltype(&::name) name = nullptr;
  XC_PQ_FUNCTIONS(XC_PQ_POINTER)
#undef XC_PQ_POINTER
};

// The library's name as the dynamic loader finds it.
inline constexpr const char* kPqLibrary = "libpq.so.5";

// pqApi gives libpq's functions, loading the library on the first call. It
// gives null when the library cannot be loaded or lacks one of them, and then
// `why` (when given) says so: "libpq.so.5 cannot be loaded: " and the
// loader's reason. The outcome of the first call stands for the process.
// Thread-safe.
const PqApi* pqApi(std::string* why = nullptr);

// loadPqApi fills `api` from the library `soname` (each call opens it anew;
// pqApi keeps its first outcome). It gives false and `why` (when given)
// "SONAME cannot be loaded: " and the loader's reason when the library cannot
// be opened or lacks a function. Thread-safe.
bool loadPqApi(const char* soname, PqApi& api, std::string* why = nullptr);

}  // namespace xc::outbox

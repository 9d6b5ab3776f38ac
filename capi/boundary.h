// The C boundary, shared by the sources of both C libraries: the guard that
// turns every exception into a status and the calling thread's message, the
// readers of a caller's texts, and the hand-out of text results in malloc'd
// buffers.
//
// One source (boundary.cpp), compiled into each library: libxcrypto's C API
// (xcrypto_c.h) and libxcrypto-outbox's (xcrypto_outbox.h). Each copy lives
// in a namespace of its own library's, which the build names with
// XCRYPTO_CAPI_BOUNDARY (libxcrypto for the layer's objects,
// libxcrypto_outbox for the outbox's): the two never share a symbol, so a
// program that links both static libraries holds both copies without a
// clash, and each library keeps its own per-thread message
// (xcrypto_last_error, xcrypto_outbox_last_error). The names are hidden in
// both shared libraries. Callers write xc::capi::guarded and so on: the
// library's namespace is inline.
//
// Threads: every function is thread-safe; the message is the calling
// thread's.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "xcrypto_c.h"

#ifndef XCRYPTO_CAPI_BOUNDARY
#error "XCRYPTO_CAPI_BOUNDARY names the library that compiles the C boundary (libxcrypto, libxcrypto_outbox)"
#endif

namespace xc::capi {
inline namespace XCRYPTO_CAPI_BOUNDARY {

// The calling thread's message (xcrypto_last_error).
std::string& lastError() noexcept;

// Failure is a status with its message, raised inside a guarded call: a
// caller's mistake (XCRYPTO_ERROR_ARGUMENT), a handle that names nothing,
// or a failure result of the layer told as its own status.
struct Failure {
  int status;
  std::string what;
};

// fail sets the thread's message and gives `status`. It never throws: with
// too little memory for the message, the message is empty and the status
// says it.
int fail(int status, std::string_view message) noexcept;

// Caught is the status of an exception and its text: a Failure its own, a
// BridgeError (a bridge's transport failure) XCRYPTO_ERROR_BRIDGE,
// std::bad_alloc XCRYPTO_ERROR_MEMORY ("out of memory"), any other
// exception XCRYPTO_ERROR_INTERNAL. `exception` is false for a thrown value
// that is no std::exception nor a Failure (its text is empty). With too
// little memory for the text, the text is empty and the status says it.
struct Caught {
  int status;
  std::string text;
  bool exception;
};

// caught gives the status and text of the exception being handled. Call it
// only inside a catch block.
Caught caught() noexcept;

// rethrown gives the status of the exception being handled (as `caught`)
// and sets the thread's message to its text ("unknown failure" for what is
// no exception). Call it only inside a catch block.
int rethrown() noexcept;

// guarded runs `call` (which gives a status) and turns what it throws into a
// status and the thread's message.
template <typename Call>
int guarded(Call&& call) noexcept {
  lastError().clear();
  try {
    return call();
  } catch (...) {
    return rethrown();
  }
}

// in gives the text of a pointer and a length; null is the empty text only
// with length 0.
std::string_view in(const char* text, std::size_t length);

// nameText gives the text of a path, a URL, a name, a setting's value or a
// password: as `in`, and a NUL byte inside it is the caller's error, as the
// system would read the text only up to it.
std::string_view nameText(const char* text, std::size_t length);

// result gives the place a result goes; null is the caller's error.
template <typename T>
T& result(T* out) {
  if (out == nullptr) throw Failure{XCRYPTO_ERROR_ARGUMENT, "a null result pointer"};
  return *out;
}

// handOut puts `text` in a malloc'd buffer with a NUL after it, in `*out`.
void handOut(const std::string& text, char** out, std::size_t* outLen);

// textCall runs `make` (which gives a text) inside the guard and hands its
// text out; `*out` is null unless the status is XCRYPTO_OK.
template <typename Make>
int textCall(char** out, std::size_t* outLen, Make&& make) noexcept {
  if (out != nullptr) *out = nullptr;
  return guarded([&] {
    result(out);
    handOut(make(), out, outLen);
    return XCRYPTO_OK;
  });
}

}  // namespace XCRYPTO_CAPI_BOUNDARY
}  // namespace xc::capi

// The C boundary (boundary.h): compiled into each C library, libxcrypto and
// libxcrypto-outbox, in that library's namespace.
#include "capi/boundary.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include "services/bridge.h"

namespace xc::capi {
inline namespace XCRYPTO_CAPI_BOUNDARY {

std::string& lastError() noexcept {
  thread_local std::string text;
  return text;
}

int fail(int status, std::string_view message) noexcept {
  try {
    lastError().assign(message);
  } catch (...) {
    lastError().clear();  // too little memory for the message: the status says it
  }
  return status;
}

namespace {

// told gives a Caught of `status` with `text`, empty when there is no room.
Caught told(int status, std::string_view text, bool exception) noexcept {
  Caught out{status, {}, exception};
  try {
    out.text.assign(text);
  } catch (...) {
    out.text.clear();  // too little memory for the text: the status says it
  }
  return out;
}

}  // namespace

Caught caught() noexcept {
  try {
    throw;
  } catch (const Failure& e) {
    return told(e.status, e.what, true);
  } catch (const BridgeError& e) {
    return told(XCRYPTO_ERROR_BRIDGE, e.what(), true);
  } catch (const std::bad_alloc&) {
    return told(XCRYPTO_ERROR_MEMORY, "out of memory", true);
  } catch (const std::exception& e) {
    return told(XCRYPTO_ERROR_INTERNAL, e.what(), true);
  } catch (...) {
    return told(XCRYPTO_ERROR_INTERNAL, {}, false);
  }
}

int rethrown() noexcept {
  const Caught c = caught();
  return fail(c.status, c.exception ? std::string_view(c.text) : std::string_view("unknown failure"));
}

std::string_view in(const char* text, std::size_t length) {
  if (text == nullptr) {
    if (length != 0) throw Failure{XCRYPTO_ERROR_ARGUMENT, "a null text with a length"};
    return {};
  }
  return {text, length};
}

std::string_view nameText(const char* text, std::size_t length) {
  const std::string_view out = in(text, length);
  if (out.find('\0') != std::string_view::npos)
    throw Failure{XCRYPTO_ERROR_ARGUMENT, "a NUL byte inside a path, a URL, a name or a password"};
  return out;
}

void handOut(const std::string& text, char** out, std::size_t* outLen) {
  char* buffer = static_cast<char*>(std::malloc(text.size() + 1));
  if (buffer == nullptr) throw std::bad_alloc();
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  *out = buffer;
  if (outLen != nullptr) *outLen = text.size();
}

}  // namespace XCRYPTO_CAPI_BOUNDARY
}  // namespace xc::capi

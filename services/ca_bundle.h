// The CA bundle setting (caBundle, XCRYPTO_CA_BUNDLE) on a libcurl transfer:
// its certificates trusted besides the system's, for the web-service calls
// and the SMTP server alike. Internal to the library.
#pragma once

#include <curl/curl.h>

#include <string>

namespace xc::services {

// What one transfer's hook reads and tells: the bundle's path, and why the
// bundle could not be added (empty while it could).
struct BundleLoad {
  const std::string* path;
  std::string problem;
};

// addCaBundle is libcurl's CURLOPT_SSL_CTX_FUNCTION, with a BundleLoad as its
// CURLOPT_SSL_CTX_DATA: it adds the bundle's certificates to the store of a
// new TLS connection. It gives CURLE_OK, or CURLE_SSL_CACERT_BADFILE with
// `problem` set when the file cannot be read, holds no certificate or libssl
// cannot be found (libssl's one function used is looked up in the libssl
// libcurl loads, not linked, so that a process that makes no call does not
// load it), CURLE_OUT_OF_MEMORY when memory runs out. Never throws.
// Thread-safe: each transfer has its own BundleLoad.
CURLcode addCaBundle(CURL*, void* sslCtx, void* data) noexcept;

}  // namespace xc::services

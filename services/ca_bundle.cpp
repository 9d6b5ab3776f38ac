#include "services/ca_bundle.h"

#include <dlfcn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <exception>
#include <optional>
#include <string>

#include "pki/owned.h"
#include "platform/files.h"

namespace xc::services {

namespace {

// The libssl that libcurl loads: its one function used here is found there
// when a connection first needs it, not linked, so that a command that makes
// no call does not load libssl at its start.
constexpr const char* kSslLibrary = "libssl.so.3";

X509_STORE* certificateStoreOf(SSL_CTX* ctx) {
  static const auto getStore = [] {
    void* ssl = ::dlopen(kSslLibrary, RTLD_NOW | RTLD_LOCAL);  // kept until the process ends
    return ssl != nullptr ? reinterpret_cast<decltype(&::SSL_CTX_get_cert_store)>(::dlsym(ssl, "SSL_CTX_get_cert_store"))
                          : nullptr;
  }();
  return getStore != nullptr && ctx != nullptr ? getStore(ctx) : nullptr;
}

// addBundleCertificates adds the certificates of the CA bundle to the store
// of a new TLS connection, beside the system's.
CURLcode addBundleCertificates(SSL_CTX* ctx, BundleLoad* load) {
  std::optional<std::string> pem = platform::readFile(*load->path);
  if (!pem) {
    load->problem = "the CA bundle " + *load->path + " cannot be read";
    return CURLE_SSL_CACERT_BADFILE;
  }
  X509_STORE* store = certificateStoreOf(ctx);
  if (store == nullptr) {
    load->problem = "the CA bundle " + *load->path + " cannot be added: " + kSslLibrary + " cannot be loaded";
    return CURLE_SSL_CACERT_BADFILE;
  }
  Owned<BIO> in(BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size())));
  int added = 0;
  while (in) {
    Owned<X509> cert(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr));
    if (!cert) break;
    if (X509_STORE_add_cert(store, cert.get()) == 1) ++added;
  }
  ERR_clear_error();
  if (added == 0) {
    load->problem = "the CA bundle " + *load->path + " holds no certificate";
    return CURLE_SSL_CACERT_BADFILE;
  }
  return CURLE_OK;
}

}  // namespace

CURLcode addCaBundle(CURL*, void* sslCtx, void* data) noexcept {
  auto* load = static_cast<BundleLoad*>(data);
  try {
    return addBundleCertificates(static_cast<SSL_CTX*>(sslCtx), load);
  } catch (const std::exception&) {
    load->problem = "the CA bundle could not be read: out of memory";
    return CURLE_OUT_OF_MEMORY;
  }
}

}  // namespace xc::services

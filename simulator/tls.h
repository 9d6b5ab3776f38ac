// The TLS identity of the service when none is given: a throwaway CA made at
// start and a server certificate it issues for the listening address.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace dgi {

// The local DGI keeps owners of its own, not the library's (pki/owned.h, xml/owned.h): it checks the library independently.
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

struct TlsIdentity {
  X509Ptr caCert;      // the throwaway CA
  X509Ptr serverCert;  // issued by it for the host
  PkeyPtr serverKey;
};

// makeTlsIdentity makes a CA and a server certificate for `host` (an IP
// address or a name; 127.0.0.1 and localhost are always included), both EC
// P-256, valid from an hour ago for 30 days. It gives no certificates on
// failure.
TlsIdentity makeTlsIdentity(const std::string& host);

// pemOf gives the PEM text of a certificate, or an empty text.
std::string pemOf(X509* cert);

}  // namespace dgi

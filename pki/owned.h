// The owners of OpenSSL's handles: Owned<X509>, Owned<EVP_PKEY>, ... (see
// base/owned.h), each freed with its type's own free function, and the two
// owners of a STACK_OF(X509), which differ in who holds the certificates.
#pragma once

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>

#include "base/owned.h"

XC_MAKE_DELETER(ASN1_INTEGER, ASN1_INTEGER_free);
XC_MAKE_DELETER(ASN1_OBJECT, ASN1_OBJECT_free);
XC_MAKE_DELETER(ASN1_TYPE, ASN1_TYPE_free);
XC_MAKE_DELETER(BIGNUM, BN_free);
XC_MAKE_DELETER(BIO, BIO_free);
XC_MAKE_DELETER(EVP_CIPHER, EVP_CIPHER_free);
XC_MAKE_DELETER(EVP_CIPHER_CTX, EVP_CIPHER_CTX_free);
XC_MAKE_DELETER(EVP_MD, EVP_MD_free);
XC_MAKE_DELETER(EVP_MD_CTX, EVP_MD_CTX_free);
XC_MAKE_DELETER(EVP_PKEY, EVP_PKEY_free);
XC_MAKE_DELETER(EVP_PKEY_CTX, EVP_PKEY_CTX_free);
XC_MAKE_DELETER(PKCS12, PKCS12_free);
XC_MAKE_DELETER(X509, X509_free);
XC_MAKE_DELETER(X509_CRL, X509_CRL_free);
XC_MAKE_DELETER(X509_NAME, X509_NAME_free);
XC_MAKE_DELETER(X509_STORE, X509_STORE_free);
XC_MAKE_DELETER(X509_STORE_CTX, X509_STORE_CTX_free);

namespace xc::pki {

// A stack of certificates has two owners, and Owned<STACK_OF(X509)> none:
//  - CertificateStack owns the stack and the certificates on it (what
//    PKCS12_parse or PEM reading hand over): both are freed;
//  - BorrowingCertificateStack owns the stack only, its certificates staying
//    with their owners (a chain assembled for X509_verify_cert): only the
//    stack is freed.
struct CertificateStackFree {
  void operator()(STACK_OF(X509) * p) const noexcept { sk_X509_pop_free(p, X509_free); }
};
struct BorrowingCertificateStackFree {
  void operator()(STACK_OF(X509) * p) const noexcept { sk_X509_free(p); }
};
using CertificateStack = std::unique_ptr<STACK_OF(X509), CertificateStackFree>;
using BorrowingCertificateStack = std::unique_ptr<STACK_OF(X509), BorrowingCertificateStackFree>;

// OpenSslMemory owns bytes that OpenSSL allocated for the caller (i2d_*
// output, BN_bn2dec's text): freed with OPENSSL_free.
struct OpenSslMemoryFree {
  void operator()(void* p) const noexcept { OPENSSL_free(p); }
};
template <typename T>
using OpenSslMemory = std::unique_ptr<T, OpenSslMemoryFree>;

}  // namespace xc::pki

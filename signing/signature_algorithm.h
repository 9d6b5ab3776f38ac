// The signature algorithms of the signers: RSA (PKCS#1 v1.5) with SHA-1,
// the default, or with SHA-256, for CFE signatures and SOAP signatures
// alike. The signatureAlgorithm setting (XCRYPTO_SIGNATURE_ALGORITHM,
// platform/settings.h) chooses one by its name. The one table below gives
// everything that differs between them: the SignatureMethod and
// DigestMethod identifiers written into SignedInfo, OpenSSL's digest and its
// length (a DigestValue of 28 Base64 characters for SHA-1, 44 for SHA-256).
// With rsa-sha1 every byte the signers compose is what they composed before
// the choice existed.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "../xcrypto_export.h"

typedef struct evp_md_st EVP_MD;

namespace xc {

inline namespace v1 XCRYPTO_GENERATION(v1) {

struct XCRYPTO_EXPORT SignatureAlgorithm {
  std::string_view name;             // the setting's value: "rsa-sha1", "rsa-sha256"
  std::string_view signatureMethod;  // SignatureMethod's Algorithm
  std::string_view digestMethod;     // DigestMethod's Algorithm
  const EVP_MD* (*md)();             // OpenSSL's digest: EVP_sha1, EVP_sha256
  std::size_t digestBytes;           // the digest's length in bytes: 20, 32
};

// signatureAlgorithms gives every row of the table, the default first.
// Thread-safe.
XCRYPTO_EXPORT std::span<const SignatureAlgorithm> signatureAlgorithms();

// findSignatureAlgorithm gives the row of that name, or null. Thread-safe.
[[nodiscard]] XCRYPTO_EXPORT const SignatureAlgorithm* findSignatureAlgorithm(std::string_view name);

// signatureAlgorithmOfMethod gives the row whose SignatureMethod identifier
// is `uri`, and signatureAlgorithmOfDigest the row whose DigestMethod
// identifier is `uri`; null when no row has it (a weaker or other
// algorithm: RSA-MD5, HMAC, DSA, ECDSA...). Thread-safe.
XCRYPTO_EXPORT const SignatureAlgorithm* signatureAlgorithmOfMethod(std::string_view uri);
XCRYPTO_EXPORT const SignatureAlgorithm* signatureAlgorithmOfDigest(std::string_view uri);

// signatureAlgorithmOf gives the row that the signatureAlgorithm setting's
// value `name` names, or null after recording (setSigningError,
// signing/context.h) that the setting names no algorithm. Thread-safe.
[[nodiscard]] XCRYPTO_EXPORT const SignatureAlgorithm* signatureAlgorithmOf(std::string_view name);

// fetchedDigest gives the row's digest as fetched from OpenSSL's default
// provider once for the process (faster, call after call, than the row's
// md), or null when OpenSSL has none; for a row that is none of the table's,
// its md. The process keeps it. Thread-safe.
[[nodiscard]] XCRYPTO_EXPORT const EVP_MD* fetchedDigest(const SignatureAlgorithm& algorithm);

// digestBase64 gives the Base64 of the row's digest of `bytes` (28 or 44
// characters), or an empty text when the digest failed. Thread-safe.
[[nodiscard]] XCRYPTO_EXPORT std::string digestBase64(const SignatureAlgorithm& algorithm, std::string_view bytes);

}  // inline namespace v1

}  // namespace xc

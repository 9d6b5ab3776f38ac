// The certificates a verification of received CFEs is given beside the
// documents (internal): the signers' certificates (files, folders of them,
// an envelope's Caratula), those KeyInfo carries, and the CA file with its
// CRLs that a signer's chain is checked against; and how a verdict names a
// certificate's validity. The verifier (verify.cpp) sits on top of them.
// Each function is thread-safe; a Carried or a Trust object belongs to one
// verification at a time.
#pragma once

#include <openssl/x509.h>

#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pki/owned.h"

namespace xc::signers {

using X509Ptr = Owned<X509>;
using Certificates = std::vector<X509Ptr>;

// certificateFromDer gives the certificate that is exactly `der` (nothing
// after it), or null. Thread-safe.
X509Ptr certificateFromDer(std::string_view der);

// loadSignerFiles reads the certificates of each path: a file of PEM
// certificates (one or more) or of one DER certificate, of at most 16 MiB,
// or a folder, whose .pem files it reads so. `notes` receives
// "cannot read a certificate from PATH" for each path or file that holds
// none, joined by "; " (after what it held).
Certificates loadSignerFiles(const std::vector<std::string>& paths, std::string& notes);

// Carried keeps the certificates of KeyInfo read so far, by their Base64
// text: the CFEs of one envelope mostly carry the same one, and reading a
// certificate costs more than checking a signature. One object for one
// verification; not for several threads.
class Carried {
 public:
  // certificateOf gives the certificate of a Base64 text of its DER form, or
  // null when the text is none (remembered either way).
  X509* certificateOf(const std::string& base64);

 private:
  std::map<std::string, X509Ptr, std::less<>> byText_;
};

// sameSerial tells whether the decimal text (blanks around it skipped, at
// most 128 digits, a sign allowed) is the certificate's serial number.
bool sameSerial(std::string_view decimal, const X509* cert);

// namesCertificate tells whether an X509IssuerName and X509SerialNumber name
// the certificate (pki::sameName for the issuer).
bool namesCertificate(std::string_view issuerName, std::string_view serial, const X509* cert);

// Trust is the CA file of a verification: its CA certificates and CRLs.
class Trust {
 public:
  // load reads the CA file (PEM certificates and CRLs); false when it cannot.
  bool load(const std::string& caFile);

  // chainFault checks the chain of `cert` to the CAs at `at`, with the
  // `untrusted` certificates as intermediates, and, when the file holds
  // CRLs, `cert` against its issuer's CRL (as `openssl verify -crl_check`
  // does; a CRL issued after `at` counts). It gives why the chain fails,
  // naming the certificate at fault and its validity (`signedAt` names the
  // time), or an empty text.
  std::string chainFault(X509* cert, const std::vector<X509*>& untrusted, std::string_view signedAt,
                         std::time_t at) const;

 private:
  Owned<X509_STORE> store_;  // null when the file could not be read
  std::string caFile_;
  bool checksCrls_ = false;  // the file holds CRLs
};

// timeOf gives an ASN.1 time in seconds since the epoch, or no value.
std::optional<std::time_t> timeOf(const ASN1_TIME* t);

// validityText gives a certificate's validity for a reason: "valid from
// 2026-01-01T00:00:00Z to 2027-01-01T00:00:00Z" ("(unreadable)" for a time
// that cannot be read).
std::string validityText(const X509* cert);

}  // namespace xc::signers

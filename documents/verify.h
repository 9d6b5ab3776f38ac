// Verifying received CFEs: the enveloped signature of each CFE of a document,
// judged as an XML signature verifier does (libxmlsec1, canonicalization
// included), so that CFEs signed by any issuer's software are judged alike;
// and what the signature vouches for: that the signer is the issuer, that the
// signer's certificate was fit to sign at the time the CFE says it was signed.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "../xcrypto_export.h"

namespace xc {

// The verdict on one CFE.
inline namespace v1 XCRYPTO_GENERATION(v1) {

struct XCRYPTO_EXPORT CfeCheck {
  // What kind of fault made a CFE fail.
  enum class Fault : unsigned char {
    kNone,         // it passes
    kForm,         // not a signed CFE of its own: unsigned, inside another CFE, a misplaced Signature
    kSignature,    // the signature does not hold, or names no certificate that makes it hold
    kCertificate,  // the signer's certificate: its key, key usage, validity, chain or revocation
    kIssuer,       // the signer is not the issuer: RUCEmisor and the certificate's RUC differ or one is missing
    kTime,         // TmstFirma: missing where it is needed, unreadable, in the future or too old
  };

  std::string tipo;           // content of the CFE's TipoCFE, or empty
  std::string serie;          // content of Serie, or empty
  std::string nro;            // content of Nro, or empty
  std::string rucEmisor;      // content of RUCEmisor, or empty
  std::string fchEmis;        // content of FchEmis, or empty
  std::string tmstFirma;      // content of TmstFirma as written, or empty
  std::string signerRuc;      // the twelve digits after "RUC" in the signer certificate's
                              // subject serialNumber, or empty
  std::string signerSubject;  // the signer certificate's subject (RFC 4514), or empty when no
                              // certificate was found
  bool ok = false;            // every check below holds
  Fault fault = Fault::kNone;
  std::string reason;         // why not ok (English, one line), empty when ok
};

// The signing time may lie this far after the time of checking: clocks differ.
inline constexpr long long kDefaultClockSkewSeconds = 300;

struct XCRYPTO_EXPORT VerifyOptions {
  std::vector<std::string> signerCertificates;  // PEM or DER files, or folders of .pem files
  std::string caFile;                           // PEM CA bundle, CRLs too; empty: no chain check
  std::time_t now = 0;                          // the time of checking (of reception); 0: the clock's
  long long clockSkewSeconds = kDefaultClockSkewSeconds;  // TmstFirma may be this far after `now`
  long long maxSigningAgeSeconds = 0;           // > 0: TmstFirma may be at most this far before `now`
};

// verifyCfes gives a verdict on every element named "CFE" of `document`, at
// any depth, in document order. A CFE passes when all of these hold:
//  - its form: it is inside no other CFE and holds none; it has exactly one
//    "Signature" child in the XML-DSig namespace, its last child (only blanks
//    after it);
//  - its signature: verified on its own, as a document of its own (the CFE
//    copied out with every namespace declaration in scope and the xml:
//    attributes it inherits, as inclusive canonicalization of the CFE's
//    subtree sees them), by libxmlsec1 with the key of the signer's
//    certificate. The signer's certificate is the one of KeyInfo that matches
//    the X509IssuerName and X509SerialNumber beside it; when KeyInfo holds only
//    X509IssuerSerial, the one of options.signerCertificates of that issuer and
//    serial number. Only an empty Reference URI (the whole CFE) is accepted,
//    with the enveloped-signature and canonicalization transforms, RSA
//    signatures and SHA digests;
//  - the signer's certificate: an RSA key of at least 2048 bits, a key usage
//    (when it has one) that allows digitalSignature or nonRepudiation;
//  - the signer is the issuer: the certificate's subject serialNumber is
//    "RUC" and twelve digits, equal to the CFE's RUCEmisor;
//  - its time: TmstFirma (taken as UTC when it names no zone) at most
//    options.clockSkewSeconds after options.now and, with
//    options.maxSigningAgeSeconds, at most that far before it; the signer's
//    certificate valid at TmstFirma (without TmstFirma: at options.now, and a
//    CFE without one fails when a CA file or a signing age is given);
//  - with options.caFile: the certificate chains to one of its CAs at
//    TmstFirma; when the file also holds CRLs, the signer's certificate is
//    checked against its issuer's CRL (as `openssl verify -crl_check` does; a
//    CRL issued after TmstFirma counts).
// Each verdict names what it could read of the CFE and of its signer, also
// when it fails. Each field is the content of the first element of its name
// in the CFE's tree, outside its Signature.
//
// The document is read without network access, within libxml2's bounds on
// depth and sizes, and a document type declaration (which alone could declare
// entities) is refused. `document` is UTF-8 (or the encoding its XML
// declaration names). Without caFile a passing verdict means the CFE is
// intact and signed by the holder of the certificate it names, whose RUC is
// its issuer's, not that the certificate is trusted.
//
// It gives an empty vector when the document holds no CFE or cannot be read
// as XML; `errorText` then says why. Signer certificate files that cannot be
// read are skipped, and `errorText` names them (also beside a non-empty
// result). Thread-safe; time and memory grow linearly with the document.
[[nodiscard]] XCRYPTO_EXPORT std::vector<CfeCheck> verifyCfes(std::string_view document, const VerifyOptions& options,
                                 std::string* errorText = nullptr);

}  // inline namespace v1

// acceptedSignatureMethod tells whether a SignatureMethod identifier is one
// that verifyCfes accepts: RSA with SHA-1, SHA-256, SHA-384 or SHA-512 (not
// RSA-MD5, HMAC, DSA or ECDSA). acceptedDigestMethod tells it of a
// DigestMethod identifier: SHA-1, SHA-256, SHA-384 or SHA-512 (not MD5).
// Thread-safe.
XCRYPTO_EXPORT bool acceptedSignatureMethod(std::string_view uri);
XCRYPTO_EXPORT bool acceptedDigestMethod(std::string_view uri);

}  // namespace xc

// Verifying received CFEs: the enveloped signature of each CFE of a document,
// judged as an XML signature verifier does (libxmlsec1, canonicalization
// included), so that CFEs signed by any issuer's software are judged alike.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "../xcrypto_export.h"

namespace xc {

// The verdict on one signed CFE.
struct XCRYPTO_EXPORT CfeCheck {
  std::string tipo;       // content of the CFE's TipoCFE, or empty
  std::string serie;      // content of Serie, or empty
  std::string nro;        // content of Nro, or empty
  std::string rucEmisor;  // content of RUCEmisor, or empty
  bool ok = false;        // signature, key match (and chain, when asked) all hold
  std::string reason;     // why not ok (English, one line), empty when ok
};

struct XCRYPTO_EXPORT VerifyOptions {
  std::vector<std::string> signerCertificates;  // PEM or DER files, or folders of .pem files
  std::string caFile;                           // PEM CA bundle; empty: no chain check
};

// verifyCfes finds every signed CFE (an element named "CFE" with a "Signature"
// child in the XML-DSig namespace) of `document` and verifies each one on its
// own, as a document of its own: the CFE copied out with the namespaces it
// uses, its Signature checked by libxmlsec1 with the key of the signer's
// certificate. The signer's certificate is the one of KeyInfo that matches
// the X509IssuerName and X509SerialNumber beside it; when KeyInfo holds only
// X509IssuerSerial, the one of options.signerCertificates of that issuer and
// serial number. With options.caFile the certificate must also chain to one
// of its CAs and be valid at the CFE's signing time (its TmstFirma, taken as
// UTC when it names no zone).
//
// Only an empty Reference URI (the whole CFE) is accepted, with the
// enveloped-signature and canonicalization transforms, RSA signatures and
// SHA digests; the document is read without network access, and a document
// type declaration (which alone could declare entities) is refused.
//
// `document` is UTF-8 (or the encoding its XML declaration names). It gives
// one CfeCheck per signed CFE in document order; without caFile a passing
// check means the CFE is intact and signed by the key of the certificate it
// names, not that the signer is trusted. It gives an empty vector when the
// document holds no signed CFE or cannot be read as XML; `errorText` then
// says why. Signer certificate files that cannot be read are skipped, and
// `errorText` names them (also beside a non-empty result). Thread-safe.
XCRYPTO_EXPORT std::vector<CfeCheck> verifyCfes(std::string_view document, const VerifyOptions& options,
                                 std::string* errorText = nullptr);

}  // namespace xc

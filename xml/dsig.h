// What every check of an enveloped XML signature with libxmlsec1 shares: the
// key of a certificate in xmlsec's form, the algorithms such a signature may
// use, and a bound on the work its Signature may ask for. The verifier of
// received CFEs and the readers of DGI's signed answers build on them; each
// says in its own words why a signature fails.
#pragma once

#include <libxml/tree.h>
#include <openssl/x509.h>
#include <xmlsec/keys.h>
#include <xmlsec/xmldsig.h>

#include <cstddef>
#include <memory>
#include <string>

#include "xml/owned.h"

namespace xc::xml {

using SecKey = Owned<xmlSecKey>;

// publicKeyOf gives an xmlsec key holding a copy of the certificate's public
// key, or null when it has none or out of memory. Needs xmlsecReady().
// Thread-safe (each key is the caller's).
SecKey publicKeyOf(X509* cert);

// restrictToEnveloped enables on `ctx` only what an enveloped signature of
// the whole document needs: the canonicalizations (inclusive and exclusive,
// 1.0 and 1.1, with comments or without), RSA with SHA-1, SHA-256, SHA-384 or
// SHA-512, and in the Reference the enveloped-signature transform, the
// canonicalizations and SHA digests, with an empty URI only (the whole
// document). Anything else (XPath, XSLT, Base64, HMAC, another URI) then
// makes the signature fail. It gives false when xmlsec refused a setting.
// Thread-safe for contexts of their own.
bool restrictToEnveloped(xmlSecDSigCtx* ctx);

// The transforms a Reference may list: an enveloped signature lists two.
inline constexpr size_t kMaxTransforms = 4;

// signatureShapeFault bounds the work a Signature (of the XML-DSig namespace)
// can ask for before xmlsec reads it, since each Reference and each Transform
// is one more pass over the whole document: SignedInfo with exactly one
// Reference, of at most kMaxTransforms transforms. It gives why the Signature
// is not so, or an empty text. Thread-safe.
std::string signatureShapeFault(const xmlNode* signature);

}  // namespace xc::xml

// The steps that the CFE signature (SignXML, SignTag2: signing/context.h) is
// composed of, each a pure function of its arguments (no settings, no
// context, no key): the cleaning of a document, its XML declaration, the
// elements to sign, the fixed start tag, SignedInfo and the Signature
// element. All thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../pki/elements.h"

namespace xc {

inline namespace v1 XCRYPTO_GENERATION(v1) {
struct SignatureAlgorithm;  // signing/signature_algorithm.h
}  // inline namespace v1

// cleanForSigning removes from `text`, in place, the characters both editions
// remove before signing (tab, carriage return, apostrophe, "^", "`", acute
// accent, "&"); with `replacesLetters` (the xcrypto5 edition) it then
// replaces the accented letters of its table by plain ones and removes every
// other byte above 127.
void cleanForSigning(std::string& text, bool replacesLetters);

// declareUtf8 makes the XML declaration at the start of `text`, if it names a
// single-byte Latin encoding, name UTF-8 instead: the document it heads has
// just been converted, and a reader that trusted the old name would read the
// signed bytes as other characters. Any other declaration stays as it is.
void declareUtf8(std::string& text);

// Where a document's elements of one name lie.
struct SignedElements {
  size_t prefixEnd;                  // the document prefix: up to the first start tag of the name
  size_t suffixBegin;                // the document suffix: from the end of the last end tag
  std::vector<ElementSpan> elements;  // in order, none inside another
};

// findSignedElements gives the elements of `tag` that SignXML signs: every
// complete element in order of position, except that a start tag inside an
// element already taken belongs to that element (none when no start tag is
// followed by an end tag). No value when the document holds no start tag of
// the name or no end tag.
std::optional<SignedElements> findSignedElements(std::string_view document, std::string_view tag);

// appendFixedStartTag appends the start tag that replaces a signed element's
// own: "<" `tag`, then xmlns = `cfeNamespace`, xmlns:xsd and xmlns:xsi, and
// with `withVersion` version="1.0".
void appendFixedStartTag(std::string& out, std::string_view tag, std::string_view cfeNamespace, bool withVersion);

// composeCfeSignedInfo gives the SignedInfo of an enveloped signature whose
// one reference (URI "", the enveloped-signature transform) carries the
// Base64 `digest`, with the algorithm's SignatureMethod and DigestMethod and
// Canonical XML 1.0.
std::string composeCfeSignedInfo(std::string_view digest, const SignatureAlgorithm& algorithm);

// What composeCfeSignature puts together.
struct CfeSignatureParts {
  std::string_view signedInfo;      // as signed
  std::string_view signatureValue;  // Base64
  std::string_view issuerName;      // UTF-8; escaped where it is written
  std::string_view serialNumber;    // decimal digits
  std::string_view certificate;     // Base64 of the DER certificate
};

// composeCfeSignature gives the Signature element: SignedInfo, the
// SignatureValue and the KeyInfo with the issuer's name ("&", "<" and ">"
// written as entity references), the serial number and the certificate.
std::string composeCfeSignature(const CfeSignatureParts& parts);

}  // namespace xc

// Signing SOAP messages to DGI under WS-Security (see xCryptoUtils::SignSoap):
// the steps SignSoap composes its envelope of, each a pure function of its
// arguments (no settings, no context, no key), and the rewriting of a
// payload into the form SignSoap signs.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "dgi_actions.h"
#include "xcrypto_export.h"

namespace xc {

inline namespace v1 XCRYPTO_GENERATION(v1) {
struct SignatureAlgorithm;  // signing/signature_algorithm.h
}  // inline namespace v1

// --- The steps of SignSoap --------------------------------------------------
// All thread-safe.

// composeSoapBody gives the SOAP body of `row` for `payload`: the s:Body
// start tag with its namespaces ("xmlns:dgi" = `serviceNamespace`) and
// u:Id="TheBody", the operation element, the row's prefix, the payload, the
// row's suffix, the end tags. Each carriage return of the payload is written
// as "&#xD;"; an escaped row's payload is escaped whole as text ("&" as
// "&amp;", then ">" as "&gt;" and "<" as "&lt;"). `head`, when given,
// receives the length of the body before the payload.
std::string composeSoapBody(const DgiAction& row, std::string_view serviceNamespace, std::string_view payload,
                            size_t* head = nullptr);

// soapBodyProblem gives why a body composed for `row` cannot be signed, or an
// empty text when it can: for an escaped row a payload that is not UTF-8
// text of Latin-1 characters or that holds a control character XML does not
// allow; for the others bytes digested that are not in canonical XML form.
// `digested` is the body as the bridge sends it (an escaped row's as
// composed, another row's converted from Latin-1 to UTF-8), `head` what
// composeSoapBody gave.
std::string soapBodyProblem(const DgiAction& row, std::string_view payload, std::string_view digested, size_t head);

// composeSoapSignedInfo gives the SignedInfo of a SOAP signature whose one
// reference (to "#TheBody") carries the Base64 `digest`, with the
// algorithm's SignatureMethod and DigestMethod and Exclusive XML
// Canonicalization.
std::string composeSoapSignedInfo(std::string_view digest, const SignatureAlgorithm& algorithm);

// What composeSoapEnvelope puts together.
struct SoapEnvelopeParts {
  std::string_view serviceNamespace;  // DGI's service namespace (the prefix dgi)
  bool mustUnderstand;                // s:mustUnderstand="1" on o:Security (the edition's)
  std::string_view certificate;       // Base64 of the DER certificate: the token
  std::string_view signedInfo;        // as signed
  std::string_view signatureValue;    // Base64
  std::string_view body;              // the body as it travels: an escaped row's in Latin-1
};

// composeSoapEnvelope gives the eleven lines of the envelope: the XML
// declaration, s:Envelope, the security header with the token and the
// signature, and the body, each line but the last ended by one line feed.
std::string composeSoapEnvelope(const SoapEnvelopeParts& parts);

// --- Payloads ---------------------------------------------------------------

// canonicalSoapPayload gives the payload rewritten so that the body SignSoap
// composes of it for `action` is in canonical XML form (the form in which a
// verifier digests it) and means what the body composed of `payload` means:
// the same XML as a verifier reads it. A payload that is canonical already
// comes back unchanged. It takes and gives what SignSoap takes: UTF-8 for an
// escaped row, Latin-1 for the others. For an escaped row the payload is
// text of the body, escaped whole (its own references, such as "&amp;",
// travel as written, for the document's reader to read), so it comes back
// unchanged unless it holds a control character that XML does not allow,
// which has no canonical form. For the others it is XML of the body: tags
// and attributes are written in canonical form, comments are dropped, CDATA
// sections become escaped text.
// It gives no value, and lastSigningError (signing/context.h) says why, when
// the action name selects no row, when an escaped payload holds such a
// control character, when a query payload does not make the body
// well-formed XML (a bare "&", an undeclared prefix, an element left open),
// or when the canonical form of a query payload holds a character outside
// Latin-1. Thread-safe.
// It is exported from libxcrypto.so, though its header is not installed, for
// the outbox's library (libxcrypto-outbox.so), which posts envelopes and
// reports over libxcrypto.so; it keeps its signature within an ABI version.
[[nodiscard]] XCRYPTO_EXPORT std::optional<std::string> canonicalSoapPayload(std::string_view payload,
                                                                             std::string_view action);

}  // namespace xc

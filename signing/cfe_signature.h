// Signing CFEs with an enveloped XML signature (RSA with SHA-1, or with
// SHA-256 when the signatureAlgorithm setting says rsa-sha256: see
// signing/signature_algorithm.h) by the open crypto context. The signed text
// is composed in its final byte form; nothing is canonicalized. Every form
// takes the setting once per call, as it stands then.
#pragma once

#include <string>
#include <string_view>

#include "../xcrypto_export.h"

namespace xc {

class xCryptoUtils;

// xCryptoSign signs `document` with the open crypto context: mode 2 signs it
// as one element text through SignTag2 (no cleaning, no conversion); any
// other mode signs every element named `tag` through SignXML, which gives
// UTF-8. It gives the signed text, or an empty text when no context is open,
// when its certificate has expired (after the message "Este Certificado
// caducó en " and the end of validity; the context is then closed), when the
// document holds no complete element of that name, or when SignXML or
// SignTag2 fails otherwise (an element without an end tag, no usable private
// key, a failed toolkit step, a signatureAlgorithm setting that names no
// algorithm). lastSigningError (signing/context.h) then says why; it is empty
// after a success.
// Thread-safe: the process-wide context it takes stays alive to its end.
[[nodiscard]] XCRYPTO_EXPORT std::string xCryptoSign(int mode, std::string document, std::string_view tag, int includecert);

// xCryptoSign with a context signs `document` as the form above does, with
// `context` and by its edition. It gives the signed text, or an empty text
// for the same causes, except that an expired context is not closed: after
// the message "Este Certificado caducó en " and the end of validity the
// result is empty and lastSigningError says "the certificate has expired";
// the context stays as it is for its owner to end.
// Thread-safe; the context is only read.
[[nodiscard]] XCRYPTO_EXPORT std::string xCryptoSign(xCryptoUtils& context, int mode, std::string document, std::string_view tag, int includecert);

// xCryptoSignCanonical signs as xCryptoSign does (with the process's context,
// or with `context`), except that in any mode but 2 each element is put in
// canonical XML form before it is digested (xCryptoUtils::SignXMLCanonical):
// an element written otherwise (an empty-element tag such as <Extra/>, a
// ">" in text, attributes out of canonical order, a comment) would be
// digested as written, while every XML-signature verifier digests its
// canonical form, so that no verifier could accept its signature. An element
// already in canonical form, as the application composes it, is signed byte
// for byte as xCryptoSign signs it. Mode 2 signs the text as given, as
// xCryptoSign does. It gives an empty text for the causes xCryptoSign gives
// one, and when an element is not namespace-well-formed XML on its own;
// lastSigningError then says why.
// Thread-safe, as xCryptoSign is (with a context, the context is only read).
[[nodiscard]] XCRYPTO_EXPORT std::string xCryptoSignCanonical(int mode, std::string document, std::string_view tag, int includecert);
[[nodiscard]] XCRYPTO_EXPORT std::string xCryptoSignCanonical(xCryptoUtils& context, int mode, std::string document,
                                                std::string_view tag, int includecert);

}  // namespace xc

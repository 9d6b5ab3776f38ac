// Conversion and key wrappers: the toolkit's size-query convention turned into
// plain results. No wrapper raises an error or shows a message: empty input,
// a size query of 0 or less, or a failed decoding give an empty text.
//
// Every function of this header is thread-safe; pkiGetLastError gives the
// failure of the calling thread.
#pragma once

#include <string>
#include <string_view>

#include "secure.h"
#include "../xcrypto_export.h"

namespace xc {

// decpki binds the PKI toolkit (OpenSSL's default and legacy providers) once
// for the process. Calling it again does nothing.
// Thread-safe: the binding is made once, whichever thread calls first.
XCRYPTO_EXPORT void decpki();

// --- Base64 and hex -----------------------------------------------------------

// cnvB64StrFromBytes gives the Base64 text of the bytes, or an empty text.
XCRYPTO_EXPORT std::string cnvB64StrFromBytes(std::string_view bytes);
// cnvBytesFromB64Str gives the bytes of Base64 text, or an empty text when the
// text is empty or not Base64.
[[nodiscard]] XCRYPTO_EXPORT std::string cnvBytesFromB64Str(std::string_view base64);
// cnvHexStrFromBytes gives two upper-case hex digits a byte, or an empty text.
XCRYPTO_EXPORT std::string cnvHexStrFromBytes(std::string_view bytes);
// cnvBytesFromHexStr gives the bytes of hex text ("414243" gives "ABC"), or an
// empty text when the text is empty or not hex.
[[nodiscard]] XCRYPTO_EXPORT std::string cnvBytesFromHexStr(std::string_view hex);
// cnvB64StrFromHexStr is cnvB64StrFromBytes(cnvBytesFromHexStr(hex)).
[[nodiscard]] XCRYPTO_EXPORT std::string cnvB64StrFromHexStr(std::string_view hex);
// cnvHexStrFromB64Str is cnvHexStrFromBytes(cnvBytesFromB64Str(base64)).
[[nodiscard]] XCRYPTO_EXPORT std::string cnvHexStrFromB64Str(std::string_view base64);

// --- Latin-1 and UTF-8 ----------------------------------------------------------

// ConvertUTF8 gives the UTF-8 form of a Latin-1 text. The text ends at its
// first zero byte: what follows is not converted, and a text that begins with
// one gives an empty text.
XCRYPTO_EXPORT std::string ConvertUTF8(std::string_view latin1);
// ConvertLatin1 gives the Latin-1 form of UTF-8 bytes ("?" for characters
// outside Latin-1), or an empty text.
XCRYPTO_EXPORT std::string ConvertLatin1(std::string_view utf8);

// --- Keys -----------------------------------------------------------------------

// rsaReadPrivateKey gives the private key text of an encrypted PKCS#8 key
// file, or an empty text.
[[nodiscard]] XCRYPTO_EXPORT SecretText rsaReadPrivateKey(const std::string& keyfile, std::string_view password);
// rsaReadPublicKey gives the public key text of a public key file, or an empty text.
[[nodiscard]] XCRYPTO_EXPORT std::string rsaReadPublicKey(const std::string& keyfile);
// rsaReadPrivateKeyInfo gives the private key text of an unencrypted key
// file, or an empty text.
[[nodiscard]] XCRYPTO_EXPORT SecretText rsaReadPrivateKeyInfo(const std::string& keyfile);
// rsaGetPublicKeyFromCert gives the public key text of a certificate's RSA
// key, or an empty text.
[[nodiscard]] XCRYPTO_EXPORT std::string rsaGetPublicKeyFromCert(const std::string& certfile);

// --- Toolkit errors ---------------------------------------------------------------

// pkiGetLastError gives the toolkit's text for its last failure (at most 511
// characters), or an empty text.
// Thread-safe: the text is the calling thread's own.
XCRYPTO_EXPORT std::string pkiGetLastError();
// pkiErrorLookup gives the text of a toolkit error code (at most 127
// characters), or an empty text for an unknown code.
XCRYPTO_EXPORT std::string pkiErrorLookup(int code);

}  // namespace xc

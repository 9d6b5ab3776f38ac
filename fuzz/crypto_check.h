// OpenSSL checks of what the signing calls give, independent of the library.
#pragma once

#include <string>
#include <string_view>

namespace xcfuzz {

// sha1Base64 gives the Base64 SHA-1 digest of the bytes.
std::string sha1Base64(std::string_view bytes);

// verifiesRsaSha1 tells whether the Base64 `signature` is an RSA-SHA1
// signature of `signedText` by the key of the certificate (Base64 of its DER).
bool verifiesRsaSha1(std::string_view signedText, std::string_view signature, std::string_view certificateBase64);

// between gives the text between the first `open` and the next `close` after
// it, or an empty text.
std::string_view between(std::string_view text, std::string_view open, std::string_view close);

// count gives how many times `what` (not empty) occurs in the text.
size_t count(std::string_view text, std::string_view what);

}  // namespace xcfuzz

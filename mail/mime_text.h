// The transfer encodings of MIME bodies: Base64 and quoted-printable, both
// ways.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace xc::mail {

// base64 gives the Base64 text of the bytes; with lineLength > 0, in lines of
// that many characters, each ended by CRLF (the last one too).
std::string base64(std::string_view bytes, size_t lineLength);

// decodeBase64 gives the bytes of Base64 text in `out`; white space and line
// breaks anywhere are skipped. It gives false for another character, data
// after the padding, or a length that is no whole number of groups.
bool decodeBase64(std::string_view text, std::string& out);

// quotedPrintable gives the text quoted-printable (RFC 2045), its line
// breaks (LF or CRLF) as CRLF, its lines at most 76 characters.
std::string quotedPrintable(std::string_view text);

// decodeQuotedPrintable gives the bytes of quoted-printable text in `out`,
// soft line breaks taken out and line breaks as CRLF. It gives false for an
// "=" followed by neither two hex digits nor a line break.
bool decodeQuotedPrintable(std::string_view text, std::string& out);

}  // namespace xc::mail

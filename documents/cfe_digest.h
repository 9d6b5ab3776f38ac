// The digest of one CFE of a document, found whatever the document's layout:
// by xGetHash's line rule first (documents/qr.h), and where that finds
// nothing (a CFE written on one line, indented, with CRLF line ends) by
// reading the document as XML. Thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace xc {

// cfeDigest gives the DigestValue of the CFE of that type, series and number
// in `document` (its bytes, in the encoding they declare: pki/xml_text.h;
// `series` in UTF-8): xGetHash's result (the series in Latin-1) when it is
// not empty; else, reading the document, the content (without surrounding
// white space) of the DigestValue of the Signature of the first CFE element
// whose Encabezado/IdDoc holds a TipoCFE and a Nro of those numbers
// (leading zeros and surrounding white space aside) and a Serie equal to
// `series` (blanks around either aside). It gives an empty text when no CFE
// matches, when the one that matches holds no DigestValue or an empty one,
// and when the document cannot be read (not well-formed, a DOCTYPE, bytes
// that do not follow their encoding): never a digest of another CFE.
std::string cfeDigest(std::string_view document, int type, std::string_view series, long long number);

}  // namespace xc

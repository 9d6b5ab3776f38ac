// The QR image printed on a CFE, and the digest of one CFE of a document.
#pragma once

#include <string>
#include <string_view>

#include "../xcrypto_export.h"

namespace xc {

// The size setting of the image xQRBitMap writes: pixels per module.
inline constexpr int kQrBitMapSize = 3;

// xQRBitMap writes the QR image of `text` (its bytes as they are; Latin-1) to
// `destination`, taken unchanged: the file is a bitmap (BMP, 3 pixels a
// module, see documents/qr_writer.h) whatever its name says, and a file that
// stood there is replaced. The image is first made in a temporary folder of
// its own, which is gone when the call returns, whatever happened. The copy
// replaces the file as platform::writeFileAtomic does (a link is written
// through, the permission bits are kept).
// It gives 1 when this call wrote the image to `destination`, and 0 when no
// image could be made (an empty text, or one too long for a QR symbol) or the
// copy failed; a file that stood there before is then left as it was.
// Thread-safe: each call makes the image in a folder of its own.
[[nodiscard]] XCRYPTO_EXPORT int xQRBitMap(std::string_view text, const std::string& destination);

// cfeSearchToken gives the three lines by which xGetHash finds a CFE: the
// "TipoCFE" element with the type right-aligned in three characters, the
// "Serie" element with the series without leading and trailing blanks, and
// the "Nro" element with the number, each followed by one line feed.
//   101, " A ", 1234  gives  "<TipoCFE>101</TipoCFE>\n<Serie>A</Serie>\n<Nro>1234</Nro>\n"
// Thread-safe.
XCRYPTO_EXPORT std::string cfeSearchToken(int type, std::string_view series, long long number);

// xGetHash gives the content of the first "DigestValue" element inside the
// first "CFE" element of `document` that holds cfeSearchToken(type, series,
// number) as written, or an empty text when no CFE holds it or the CFE found
// holds no "DigestValue".
// Warning: a CFE whose identification is indented, or whose lines end in a
// carriage return and a line feed, is not found. Thread-safe.
[[nodiscard]] XCRYPTO_EXPORT std::string xGetHash(std::string_view document, int type, std::string_view series, long long number);

}  // namespace xc

// The QR image printed on a CFE, the address and security code it carries,
// and the digest of one CFE of a document.
#pragma once

#include <cstddef>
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

// cfeQrUrl gives the consultation address that the printed copy's QR code
// carries for the CFE numbered `index` (0 the first, in document order) of
// `document` (a signed CFE, or an envelope of them; its bytes in the encoding
// they declare, read as outside input):
//   https://www.efactura.dgi.gub.uy/consultaQR/cfe?RUC,TIPO,SERIE,NRO,MONTO,FECHA,HASH
// RUC is the issuer's RUCEmisor, TIPO, SERIE and NRO the IdDoc's TipoCFE,
// Serie and Nro, each as written (white space around it aside). MONTO by the
// type (kQrAmounts in documents/qr_url.cpp): "0" on an e-Remito (181, 281),
// MntTotRetenido on an e-Resguardo (182, 282), MntTotal on an export e-Remito
// (124, 224), MntPagar on every other type, as written. FECHA is the date of
// TmstFirma, as written in it (its own offset), as dd/mm/yyyy. HASH is the
// DigestValue of the CFE's own signature, its Base64 with the three
// characters that a query may not carry unchanged percent-encoded: "+" as
// %2B (a form decoder reads a bare "+" as a blank), "/" as %2F and "=" as
// %3D; every decoder of a URL gives back the digest exactly.
// It gives an empty text when the document cannot be read (not well-formed,
// a DOCTYPE, bytes that do not follow their encoding), when it holds no CFE
// of that index, and when that CFE lacks one of those fields or holds an
// empty one, a TmstFirma that does not begin with a date yyyy-mm-dd, or a
// field with a character outside letters, digits, "." and "-" (the Base64
// alphabet for the hash): never an address of another CFE.
// Thread-safe.
[[nodiscard]] XCRYPTO_EXPORT std::string cfeQrUrl(std::string_view document, std::size_t index = 0);

// cfeSecurityCode gives the security code printed under the QR code of the
// same CFE: the first 6 characters of its DigestValue, as written (Base64,
// not encoded). It gives an empty text whenever cfeQrUrl gives one for that
// document and index, so that a code is never printed beside no address.
// Thread-safe.
[[nodiscard]] XCRYPTO_EXPORT std::string cfeSecurityCode(std::string_view document, std::size_t index = 0);

}  // namespace xc

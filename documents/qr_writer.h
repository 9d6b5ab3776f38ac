// The QR image writer: libqrencode draws the symbol, our own code writes it as
// an image file (BMP) or hands it to libpng (PNG). Both libraries are loaded
// when a symbol is first drawn (libqrencode.so.4, libpng16.so.16).
//
// Every symbol is encoded in 8-bit mode from the text's bytes as they are, with
// the smallest symbol version that holds them, error-correction level M and a
// quiet zone of four modules on every side. A text with bytes above 127 (the
// library's Latin-1) also carries the ECI designator of ISO-8859-1, so that a
// reader does not take its letters for another character set; an ASCII text
// carries none. The size setting is the number of pixels per
// module, from 2 to 12.
#pragma once

#include <string>
#include <string_view>

#include "../platform/files.h"
#include "../xcrypto_export.h"

namespace xc {

// Image types, numbered as the writer's callers pass them. Number 1 (JPEG in
// other QR writers) is not made here and is refused like any unknown type.
enum class QrImageType : int {
  Bitmap = 0,  // BMP, one bit a pixel, written by our own code
  Png = 2,     // PNG, eight-bit grey, through libpng
};

inline constexpr int kQrMinSize = 2;    // fewest pixels per module
inline constexpr int kQrMaxSize = 12;   // most pixels per module
inline constexpr int kQrQuietZone = 4;  // modules of light margin on each side

// qrImageBytes gives the bytes of the image file of `text`'s QR symbol, or an
// empty text when the size setting lies outside 2 to 12, the type is not
// Bitmap or Png, or no symbol holds the text (an empty text, or more than
// 2331 bytes, the most a symbol of level M holds), or libqrencode or libpng
// cannot be loaded. Thread-safe.
[[nodiscard]] XCRYPTO_EXPORT std::string qrImageBytes(std::string_view text, int size, int type);

// QrImageWriter writes QR images into a fresh folder of a unique name (made
// with mkdtemp in the system's temporary folder) that it owns: the folder and
// every image in it are removed when the writer is destroyed, also when the
// stack unwinds through it. Made for one task and dropped at its end.
// Safe on distinct objects: one writer is for one thread at a time.
class XCRYPTO_EXPORT QrImageWriter {
 public:
  QrImageWriter() : folder_("xcrypto-qr") {}
  QrImageWriter(const QrImageWriter&) = delete;
  QrImageWriter& operator=(const QrImageWriter&) = delete;

  // makeImage writes the image of `text` (see qrImageBytes) to `target`, or,
  // when `target` is empty, to a file of a unique name in the writer's folder.
  // It gives the full path of the file written, or an empty text when no image
  // could be made (see qrImageBytes), the writer's folder could not be made,
  // or the file could not be written (then no file is left).
  [[nodiscard]] std::string makeImage(std::string_view text, const std::string& target, int size, int type);

  // folder gives the path of the writer's folder, or an empty text when it
  // could not be made.
  const std::string& folder() const { return folder_.path(); }

 private:
  platform::TempDir folder_;
  int written_ = 0;  // images written so far, for their names
};

}  // namespace xc

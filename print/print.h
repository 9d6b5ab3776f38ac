// The printed copy of a signed CFE as a PDF: DGI's representation, drawn
// with Cairo and Pango (fonts from fontconfig, embedded), on A4 or on an
// 80 mm roll. The tool and the tests use it; libxcrypto-print.so gives it to
// applications through its C API (xcrypto_print.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace xc::print {

enum class Paper : unsigned char {
  kA4,      // 210 x 297 mm; a CFE of many lines runs over numbered pages
  kRoll80,  // 80 mm wide, as tall as the CFE needs (one page)
};

// paperNamed gives the paper of a name ("a4", "roll80"); false for another.
bool paperNamed(std::string_view name, Paper* paper);

struct PrintOptions {
  Paper paper = Paper::kA4;
  std::string logoFile;    // a PNG drawn at the top, at most a fifth of the page; empty: none
  std::string resolution;  // DGI's legend under the seal: "Res. 1234/2020" or "Fecha emisor 01/06/2019"; empty: none
  std::string verifyUrl;   // e-Tickets: the issuer's site where the CFE can be checked; empty: www.dgi.gub.uy
};

// Where the copy put things, in millimetres from the page's top-left corner.
struct PrintLayout {
  double widthMm = 0, heightMm = 0;  // of each page
  int pages = 0;
  double qrLeftMm = 0, qrTopMm = 0, qrSizeMm = 0;  // the QR symbol itself, on the last page
  std::string name;  // "TYPE-SERIES-NUMBER" of the CFE ("111-A-1234"), for a file name
};

// cfeCount gives how many CFE elements the document holds (a CFE, an
// envelope), or -1 when it cannot be read. Thread-safe.
long cfeCount(std::string_view document);

// printPdf gives the PDF (its bytes) of the CFE numbered `index` (0 the
// first) of `document`, a signed CFE or an envelope, its bytes in the
// encoding they declare, read as outside input. It gives an empty text, and
// `error` a sentence, when the document cannot be read, holds no CFE of that
// index, when that CFE lacks what every copy shows (type, series, number,
// issuer, CAE, its signature's digest for the QR code), or when the logo
// cannot be read as a PNG or the drawing fails. `layout`, when given,
// receives where the pages and the QR code are.
// Thread-safe: each call draws on surfaces of its own.
std::string printPdf(std::string_view document, std::size_t index, const PrintOptions& options, std::string* error,
                     PrintLayout* layout = nullptr);

// releaseDrawingCaches gives back what Fontconfig, Cairo and Pango keep for
// the process (fonts, their configuration, scratch surfaces), as a program
// that ends does under a leak checker. The next printPdf builds them again.
// Not thread-safe: call it when no other thread draws.
void releaseDrawingCaches();

}  // namespace xc::print

// The printed copy, checked with tools of its own (poppler's pdftotext,
// pdffonts, pdfinfo and pdftoppm; zbarimg): every legend, the CAE, the
// security code and every amount in the text; every font embedded; the QR
// code read back as the CFE's address, its size and corner measured on the
// page; many lines over numbered pages; the roll's width; the C API, the
// command and the library's links.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "capture.h"
#include "documents/qr.h"
#include "print/print.h"
#include "xcrypto_print.h"
#include "pki/text_codec.h"
#include "print_cfe.h"
#include "signing/cfe_signature.h"
#include "signing/signing_fixture.h"

namespace {

using xctest::CfeShape;

// Fontconfig, Cairo and Pango keep their caches for the process; they are
// given back when the tests end, so that the leak checker sees only leaks.
class DrawingCaches : public ::testing::Environment {
 public:
  void TearDown() override { xc::print::releaseDrawingCaches(); }
};
const auto* const kDrawingCaches = ::testing::AddGlobalTestEnvironment(new DrawingCaches);

bool haveTool(const std::string& tool) { return xctest::run("command -v " + tool + " >/dev/null 2>&1") == 0; }

#define SKIP_WITHOUT_TOOLS()                                                                               \
  do {                                                                                                     \
    for (const char* tool : {"pdftotext", "pdffonts", "pdfinfo", "pdftoppm", "zbarimg"})                   \
      if (!haveTool(tool)) GTEST_SKIP() << tool << " is not installed (poppler-utils, zbar-tools)";        \
  } while (false)

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// ddmmyyyy gives dd/mm/yyyy of yyyy-mm-dd.
std::string ddmmyyyy(const std::string& iso) { return iso.substr(8, 2) + "/" + iso.substr(5, 2) + "/" + iso.substr(0, 4); }

// holds tells whether the text holds `what`, or holds it with a hyphen
// dropped: pdftotext joins a word wrapped at its hyphen ("e-" and "Factura"
// read "eFactura").
bool holds(const std::string& text, const std::string& what) {
  if (text.find(what) != std::string::npos) return true;
  for (size_t at = what.find('-'); at != std::string::npos; at = what.find('-', at + 1))
    if (text.find(what.substr(0, at) + what.substr(at + 1)) != std::string::npos) return true;
  return false;
}

size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A gray image as pdftoppm writes it (PGM, binary).
struct Gray {
  int width = 0, height = 0;
  std::string pixels;
  bool dark(int x, int y) const { return static_cast<unsigned char>(pixels[static_cast<size_t>(y) * width + x]) < 128; }
};

Gray readPgm(const std::string& path) {
  Gray g;
  const std::string bytes = readAll(path);
  std::istringstream in(bytes);
  std::string magic;
  int maxval = 0;
  in >> magic >> g.width >> g.height >> maxval;
  in.get();
  if (magic != "P5" || maxval != 255) return {};
  g.pixels = bytes.substr(static_cast<size_t>(in.tellg()));
  if (g.pixels.size() < static_cast<size_t>(g.width) * g.height) return {};
  return g;
}

class PrintTest : public SigningTest {
 protected:
  std::string signedCfe(const CfeShape& shape) {
    std::string out = xc::xCryptoSign(1, xctest::cfeXml(shape), "CFE", 0);
    EXPECT_FALSE(out.empty()) << "the test CFE could not be signed";
    return out;
  }
  // pdfOf prints and writes the PDF; `path` receives its file.
  std::string pdfOf(const std::string& doc, xc::print::Paper paper, const std::string& name,
                    xc::print::PrintLayout* layout = nullptr, size_t index = 0) {
    xc::print::PrintOptions options;
    options.paper = paper;
    options.resolution = "Res. 1234/2020";
    std::string why;
    const std::string pdf = xc::print::printPdf(doc, index, options, &why, layout);
    EXPECT_FALSE(pdf.empty()) << why;
    const std::string path = scratch.file(name + ".pdf");
    xctest::writeText(path, pdf);
    if (const char* keep = std::getenv("XCRYPTO_PRINT_KEEP")) xctest::writeText(std::string(keep) + "/" + name + ".pdf", pdf);
    return path;
  }
  // signedWithout signs the CFE with one of its elements renamed away.
  std::string signedWithout(const CfeShape& shape, const std::string& element) {
    std::string x = xctest::cfeXml(shape);
    for (const std::string& tag : {"<" + element + ">", "</" + element + ">"}) {
      const size_t at = x.find(tag);
      EXPECT_NE(at, std::string::npos) << tag;
      if (at != std::string::npos) x.replace(at, tag.size(), tag[1] == '/' ? "</Otro>" : "<Otro>");
    }
    std::string out = xc::xCryptoSign(1, x, "CFE", 0);
    EXPECT_FALSE(out.empty());
    return out;
  }
  std::string textOf(const std::string& pdf, int page = 0) {
    std::string out;
    const std::string pages = page > 0 ? " -f " + std::to_string(page) + " -l " + std::to_string(page) : "";
    EXPECT_EQ(xctest::run("pdftotext -enc UTF-8" + pages + " " + pdf + " - 2>&1", &out), 0) << out;
    // A text the copy wraps (a legend in its box) reads as one line.
    std::string words;
    for (char c : out) {
      const bool blank = c == ' ' || c == '\n' || c == '\t' || c == '\f';
      if (!blank) words += c;
      else if (!words.empty() && words.back() != ' ') words += ' ';
    }
    return words;
  }
  std::string infoOf(const std::string& pdf) {
    std::string out;
    EXPECT_EQ(xctest::run("pdfinfo " + pdf + " 2>&1", &out), 0) << out;
    return out;
  }
  int pagesOf(const std::string& pdf) {
    const std::string info = infoOf(pdf);
    const size_t at = info.find("Pages:");
    return at == std::string::npos ? 0 : std::atoi(info.c_str() + at + 6);
  }
  // The QR code read off the last page at 300 dpi, and the page's image.
  std::string scanned(const std::string& pdf, Gray* image = nullptr) {
    const int last = pagesOf(pdf);
    const std::string stem = pdf + ".scan";
    std::string out;
    EXPECT_EQ(xctest::run("pdftoppm -r 300 -gray -singlefile -f " + std::to_string(last) + " -l " +
                              std::to_string(last) + " " + pdf + " " + stem + " 2>&1", &out), 0) << out;
    if (image != nullptr) *image = readPgm(stem + ".pgm");
    xctest::run("pdftoppm -r 300 -png -singlefile -f " + std::to_string(last) + " -l " + std::to_string(last) + " " +
                pdf + " " + stem);
    if (xctest::run("zbarimg --raw -q " + stem + ".png 2>/dev/null", &out) != 0) return "(unreadable)";
    if (out.ends_with("\n")) out.pop_back();
    return out;
  }
};

struct TypeCase {
  int type;
  bool receptor;
  const char* legend;  // a legend this type's copy must show besides the common ones
};

// The types a customer gets, with and without a receptor.
constexpr TypeCase kTypes[] = {
    {101, false, "CONSUMO FINAL"},       {102, true, "Referencias"},   {111, true, "RUC EMISOR"},
    {112, true, "Nota de Crédito de e-Factura"}, {113, true, "Nota de Débito de e-Factura"},
    {121, true, "e-Factura Exportación"}, {124, true, "e-Remito de Exportación"},
    {151, true, "RUC COMPRADOR"},         {181, true, "e-Remito"},      {182, true, "e-Resguardo"},
    {103, true, "Nota de Débito de e-Ticket"}, {123, true, "Nota de Débito de e-Factura Exportación"},
    {131, false, "e-Ticket Venta por Cuenta Ajena"}, {141, true, "e-Factura Venta por Cuenta Ajena"},
    {153, true, "RUC VENDEDOR"},          {211, true, "e-Factura Contingencia"},
    {224, true, "e-Remito de Exportación Contingencia"}, {282, true, "e-Resguardo Contingencia"},
};

TEST_F(PrintTest, EachTypeInBothFormatsShowsItsLegendsCaeCodeAndAmounts) {
  SKIP_WITHOUT_TOOLS();
  for (const TypeCase& c : kTypes) {
    for (xc::print::Paper paper : {xc::print::Paper::kA4, xc::print::Paper::kRoll80}) {
      const bool roll = paper == xc::print::Paper::kRoll80;
      SCOPED_TRACE(std::to_string(c.type) + (roll ? " roll80" : " a4"));
      CfeShape shape;
      shape.type = c.type;
      shape.receptor = c.receptor;
      const std::string doc = signedCfe(shape);
      xc::print::PrintLayout layout;
      const std::string pdf = pdfOf(doc, paper, std::to_string(c.type) + (roll ? "-roll80" : "-a4"), &layout);
      const std::string text = textOf(pdf);
      const std::string code = xc::cfeSecurityCode(doc);
      ASSERT_EQ(code.size(), 6u);
      for (const std::string& must :
           {std::string(c.legend), std::string("Código de seguridad"), code, std::string("Puede verificar comprobante en"),
            std::string("www.dgi.gub.uy"), std::string("Res. 1234/2020"), "CAE Nº " + xctest::kCaeId,
            "del " + xctest::kCaeFrom + " al " + xctest::kCaeTo, std::string("Fecha de vencimiento"),
            ddmmyyyy(xctest::caeExpiry()), std::string("214563210012"), std::string("Empresa Ñandú S.A."),
            std::string("La Cigüeña"), std::string("apto. 5º"), std::string("Serie A"), std::string("1234")})
        EXPECT_TRUE(holds(text, must)) << "no \"" << must << "\" in:\n" << text;
      for (const std::string& amount : xctest::amountsOf(shape))
        EXPECT_NE(text.find(amount), std::string::npos) << "no amount " << amount << " in:\n" << text;
      if (c.type == 151) {
        EXPECT_NE(text.find("RUC VENDEDOR"), std::string::npos);
      }

      // Every font embedded.
      std::string fonts;
      ASSERT_EQ(xctest::run("pdffonts " + pdf + " 2>&1", &fonts), 0) << fonts;
      std::istringstream lines(fonts);
      int listed = 0;
      for (std::string line; std::getline(lines, line);) {
        if (line.rfind("name", 0) == 0 || line.rfind("---", 0) == 0 || line.empty()) continue;
        ++listed;
        std::istringstream cols(line);
        std::vector<std::string> words{std::istream_iterator<std::string>(cols), {}};
        // name type [encoding words...] emb sub uni object ID: "emb" is the 5th from the end.
        ASSERT_GE(words.size(), 6u) << line;
        EXPECT_EQ(words[words.size() - 5], "yes") << "not embedded: " << line;
      }
      EXPECT_GT(listed, 0) << fonts;

      // The QR code reads as the CFE's address, within 22-30 mm, in the lower-left corner.
      Gray page;
      EXPECT_EQ(scanned(pdf, &page), xc::cfeQrUrl(doc));
      ASSERT_GT(page.width, 0);
      const double pxPerMm = 300 / 25.4;
      EXPECT_NEAR(page.width / pxPerMm, roll ? 80.0 : 210.0, 0.5);
      // The dark pixels within the symbol's clear zone (4 mm around it).
      const int x0 = static_cast<int>((layout.qrLeftMm - 3.5) * pxPerMm), y0 = static_cast<int>((layout.qrTopMm - 3.5) * pxPerMm);
      const int x1 = static_cast<int>((layout.qrLeftMm + layout.qrSizeMm + 3.5) * pxPerMm);
      const int y1 = static_cast<int>((layout.qrTopMm + layout.qrSizeMm + 3.5) * pxPerMm);
      int left = page.width, right = -1, top = page.height, bottom = -1;
      for (int y = std::max(0, y0); y < std::min(page.height, y1); ++y)
        for (int x = std::max(0, x0); x < std::min(page.width, x1); ++x)
          if (page.dark(x, y)) left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
      ASSERT_GE(right, 0) << "no QR code where the layout says";
      const double side = (right - left + 1) / pxPerMm, tall = (bottom - top + 1) / pxPerMm;
      EXPECT_GE(side, 22.0);
      EXPECT_LE(side, 30.0);
      EXPECT_NEAR(side, tall, 0.3);
      EXPECT_LT(left / pxPerMm, (roll ? 80.0 : 210.0) / 3) << "the QR code is not on the left";
      EXPECT_GT(bottom / pxPerMm, page.height / pxPerMm - 60) << "the QR code is not at the bottom";
      EXPECT_GE(left / pxPerMm, 5.0) << "the QR code is within the 5 mm margin";
    }
  }
}

TEST_F(PrintTest, ARollIs80MmWideAndAtLeast15CmTall) {
  SKIP_WITHOUT_TOOLS();
  CfeShape shape;
  shape.type = 101;
  shape.receptor = false;
  shape.lines = 1;
  xc::print::PrintLayout layout;
  const std::string pdf = pdfOf(signedCfe(shape), xc::print::Paper::kRoll80, "roll", &layout);
  const std::string info = infoOf(pdf);
  const size_t at = info.find("Page size:");
  ASSERT_NE(at, std::string::npos) << info;
  double w = 0, h = 0;
  ASSERT_EQ(std::sscanf(info.c_str() + at, "Page size: %lf x %lf", &w, &h), 2) << info;
  EXPECT_NEAR(w * 25.4 / 72, 80.0, 0.1);
  EXPECT_GE(h * 25.4 / 72, 150.0 - 0.1);
  EXPECT_EQ(pagesOf(pdf), 1);
  // Its height grows with the lines.
  shape.lines = 60;
  xc::print::PrintLayout longer;
  pdfOf(signedCfe(shape), xc::print::Paper::kRoll80, "roll-long", &longer);
  EXPECT_GT(longer.heightMm, layout.heightMm + 100);
  EXPECT_EQ(longer.pages, 1);
}

TEST_F(PrintTest, ThreeHundredLinesRunOverNumberedPagesWithTheTotalsOnce) {
  SKIP_WITHOUT_TOOLS();
  CfeShape shape;
  shape.type = 111;
  shape.lines = 300;
  shape.longDescription =
      "Caf\xE9 de especialidad tostado en el d\xED" "a, molienda media para cafetera italiana, envasado en bolsa con "
      "v\xE1lvula; origen Colombia, regi\xF3n de Huila, variedad caturra, proceso lavado, notas de chocolate y caramelo";
  const std::string doc = signedCfe(shape);
  xc::print::PrintLayout layout;
  const std::string pdf = pdfOf(doc, xc::print::Paper::kA4, "300-lines", &layout);
  const int pages = pagesOf(pdf);
  EXPECT_GE(pages, 3);
  EXPECT_EQ(layout.pages, pages);
  const std::string all = textOf(pdf);
  EXPECT_EQ(countOf(all, "TOTAL A PAGAR"), 1u);
  EXPECT_EQ(countOf(all, "Código de seguridad"), 1u);
  for (int p = 1; p <= pages; ++p) {
    const std::string text = textOf(pdf, p);
    SCOPED_TRACE(p);
    EXPECT_NE(text.find("Página " + std::to_string(p) + " de " + std::to_string(pages)), std::string::npos);
    // Each page names the issuer, the receptor and the CFE.
    for (const char* must : {"Empresa Ñandú S.A.", "214563210012", "217777770013", "e-Factura", "Serie A"})
      EXPECT_NE(text.find(must), std::string::npos) << must;
    if (p < pages) {
      EXPECT_EQ(text.find("TOTAL A PAGAR"), std::string::npos);
    }
  }
  EXPECT_NE(textOf(pdf, pages).find("TOTAL A PAGAR"), std::string::npos);
  // The long description is wrapped, whole: its last words are there.
  EXPECT_NE(all.find("caramelo"), std::string::npos);
  EXPECT_NE(all.find("Caf\xC3\xA9 molido n\xC2\xBA 300"), std::string::npos);
  EXPECT_EQ(scanned(pdf), xc::cfeQrUrl(doc));
}

struct LegendCase {
  const char* special;
  const char* legend;
  bool ivaAlDia;  // the constancy of being up to date with IVA is printed
};

TEST_F(PrintTest, TheSpecialCaesLegendsAndTheAddendum) {
  SKIP_WITHOUT_TOOLS();
  const LegendCase cases[] = {
      {"", "", true},
      {"1", "Contribuyente Exonerado", true},
      {"2", "Contribuyente IVA MINIMO", true},
      {"3", "MONOTRIBUTO", false},
      {"4", "MONOTRIBUTO SOCIAL MIDES", false},
  };
  for (const LegendCase& c : cases) {
    SCOPED_TRACE(c.special);
    CfeShape shape;
    shape.type = 101;
    shape.receptor = false;
    shape.specialCae = c.special;
    shape.adenda = "Entrega en dep\xF3sito; pago a 30 d\xED" "as";
    const std::string doc = signedCfe(shape);
    const std::string text = textOf(pdfOf(doc, xc::print::Paper::kA4, std::string("legend") + c.special));
    EXPECT_NE(text.find(c.legend), std::string::npos) << text;
    EXPECT_EQ(text.find("IVA al día") != std::string::npos, c.ivaAlDia) << text;
    EXPECT_NE(text.find("ADENDA"), std::string::npos);
    EXPECT_NE(text.find("Entrega en depósito; pago a 30 días"), std::string::npos) << text;
  }
}

TEST_F(PrintTest, WhatCannotBePrintedGivesNoPdfAndSaysWhy) {
  CfeShape shape;
  const std::string unsignedCfe = xctest::cfeXml(shape);
  std::string noCae = signedCfe(shape);
  const struct {
    const char* name;
    std::string document;
    size_t index;
    const char* why;
  } cases[] = {
      {"not XML", "<CFE><eFact>", 0, "not well-formed"},
      {"a DOCTYPE", "<!DOCTYPE CFE []><CFE/>", 0, "not well-formed"},
      {"no such CFE", signedCfe(shape), 1, "no CFE number 2"},
      {"not signed", unsignedCfe, 0, "QR code"},
      {"no CAE", signedWithout(shape, "CAEData"), 0, "CAE_ID"},
      {"no issuer", signedWithout(shape, "Emisor"), 0, "RUCEmisor"},
      {"empty", "", 0, "not well-formed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    EXPECT_EQ(xc::print::printPdf(c.document, c.index, {}, &why), "");
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
  xc::print::PrintOptions badLogo;
  badLogo.logoFile = scratch.file("missing.png");
  std::string why;
  EXPECT_EQ(xc::print::printPdf(noCae, 0, badLogo, &why), "");
  EXPECT_NE(why.find("logo"), std::string::npos) << why;
}

// The logo: drawn once at the top of each page, at most a fifth of it.
TEST_F(PrintTest, TheLogoStandsAtTheTopWithinAFifthOfThePage) {
  SKIP_WITHOUT_TOOLS();
  if (!haveTool("pdfimages")) GTEST_SKIP() << "pdfimages is not installed (poppler-utils)";
  CfeShape shape;
  shape.type = 101;
  shape.receptor = false;
  const std::string doc = signedCfe(shape);
  // A logo of 600 x 848 pixels: a page of another copy at 72 dpi.
  const std::string page = pdfOf(doc, xc::print::Paper::kA4, "for-logo");
  ASSERT_EQ(xctest::run("pdftoppm -r 72 -png -singlefile " + page + " " + scratch.file("logo")), 0);
  for (xc::print::Paper paper : {xc::print::Paper::kA4, xc::print::Paper::kRoll80}) {
    xc::print::PrintOptions options;
    options.paper = paper;
    options.logoFile = scratch.file("logo.png");
    std::string why;
    xc::print::PrintLayout layout;
    const std::string pdf = xc::print::printPdf(doc, 0, options, &why, &layout);
    ASSERT_FALSE(pdf.empty()) << why;
    xctest::writeText(scratch.file("with-logo.pdf"), pdf);
    std::string images;
    ASSERT_EQ(xctest::run("pdfimages -list " + scratch.file("with-logo.pdf") + " 2>&1", &images), 0) << images;
    // page num type width height color comp bpc enc interp object ID x-ppi y-ppi size ratio
    std::istringstream lines(images);
    int found = 0;
    for (std::string line; std::getline(lines, line);) {
      std::istringstream cols(line);
      std::vector<std::string> f{std::istream_iterator<std::string>(cols), {}};
      if (f.size() < 14 || f[2] != "image") continue;
      ++found;
      const double heightMm = std::atof(f[4].c_str()) / std::atof(f[13].c_str()) * 25.4;
      EXPECT_GT(heightMm, 5.0) << line;
      EXPECT_LE(heightMm, layout.heightMm / 5) << "the logo is taller than a fifth of the page: " << line;
    }
    EXPECT_EQ(found, 1) << images;
    EXPECT_EQ(scanned(scratch.file("with-logo.pdf")), xc::cfeQrUrl(doc));
  }
  std::string why;
  xc::print::PrintOptions notPng;
  notPng.logoFile = page;  // a PDF, not a PNG
  EXPECT_EQ(xc::print::printPdf(doc, 0, notPng, &why), "");
  EXPECT_NE(why.find("cannot be read as a PNG"), std::string::npos) << why;
}

// Outside input that is hard to draw still gives a copy or a reason, never a
// crash or a hang: a name of 20,000 letters without a blank, text beyond
// Latin-1, a document beyond the reader's bounds.
TEST_F(PrintTest, HardTextIsDrawnAndHostileDocumentsAreRefused) {
  SKIP_WITHOUT_TOOLS();
  CfeShape shape;
  shape.type = 101;
  shape.receptor = false;
  shape.longDescription = std::string(20000, 'x');
  std::string why;
  const std::string doc = signedCfe(shape);
  xc::print::PrintLayout layout;
  const std::string pdf = xc::print::printPdf(doc, 0, {}, &why, &layout);
  ASSERT_FALSE(pdf.empty()) << why;
  EXPECT_GE(layout.pages, 2);
  // UTF-8 text beyond Latin-1 (a euro sign, Greek, CJK) is drawn as it is.
  std::string utf8 = doc;
  const size_t at = utf8.find("Caf\xC3\xA9 molido");
  ASSERT_NE(at, std::string::npos);
  utf8.replace(at, 5, "\xE2\x82\xAC \xCE\xB1\xCE\xB2 \xE6\xBC\xA2");
  xctest::writeText(scratch.file("utf8.pdf"), xc::print::printPdf(utf8, 0, {}, &why));
  EXPECT_NE(textOf(scratch.file("utf8.pdf")).find("\xE2\x82\xAC \xCE\xB1\xCE\xB2"), std::string::npos);
  // The same CFE in Latin-1 bytes, declared so or not declared at all.
  std::string latin1 = xc::pki::utf8ToLatin1(doc);
  if (const size_t decl = latin1.find("?>"); latin1.rfind("<?xml", 0) == 0) latin1.erase(0, decl + 2);
  for (const std::string& bytes : {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + latin1, latin1}) {
    xctest::writeText(scratch.file("latin1.pdf"), xc::print::printPdf(bytes, 0, {}, &why));
    const std::string text = textOf(scratch.file("latin1.pdf"));
    for (const char* must : {"Empresa Ñandú S.A.", "La Cigüeña", "apto. 5º", "Café molido nº 2"})
      EXPECT_NE(text.find(must), std::string::npos) << must << " in " << text;
    EXPECT_NE(text.find(xc::cfeSecurityCode(doc)), std::string::npos);
  }
  // Beyond the reader's bounds: refused before libxml2 reads it.
  std::string attributes = "<CFE";
  for (int i = 0; i < 1000; ++i) attributes += " a" + std::to_string(i) + "=\"1\"";
  EXPECT_EQ(xc::print::printPdf(attributes + "/>", 0, {}, &why), "");
  EXPECT_NE(why.find("attributes"), std::string::npos) << why;
  EXPECT_EQ(xc::print::cfeCount(attributes + "/>"), -1);
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += "<a>";
  EXPECT_EQ(xc::print::printPdf(deep, 0, {}, &why), "");
}

TEST_F(PrintTest, TheCApiGivesThePdfsBytesOrAnError) {
  CfeShape shape;
  const std::string doc = signedCfe(shape);
  char* pdf = nullptr;
  size_t size = 0;
  char* error = nullptr;
  ASSERT_EQ(xcrypto_print_pdf(doc.data(), doc.size(), 0, "roll80", nullptr, &pdf, &size, &error), 0) << error;
  ASSERT_NE(pdf, nullptr);
  EXPECT_EQ(std::string(pdf, 5), "%PDF-");
  EXPECT_GT(size, 1000u);
  EXPECT_EQ(error, nullptr);
  xcrypto_print_free(pdf);
  EXPECT_EQ(xcrypto_print_count(doc.data(), doc.size()), 1);
  EXPECT_EQ(xcrypto_print_count("<x", 2), -1);

  EXPECT_EQ(xcrypto_print_pdf(doc.data(), doc.size(), 0, "a5", nullptr, &pdf, &size, &error), -1);
  EXPECT_EQ(pdf, nullptr);
  EXPECT_EQ(size, 0u);
  ASSERT_NE(error, nullptr);
  EXPECT_NE(std::string(error).find("a4 or roll80"), std::string::npos);
  xcrypto_print_free(error);
  EXPECT_EQ(xcrypto_print_pdf(nullptr, 0, 0, nullptr, nullptr, &pdf, &size, nullptr), -1);
}

TEST_F(PrintTest, TheCommandPrintsEachCfeOfAnEnvelope) {
  SKIP_WITHOUT_TOOLS();
  CfeShape ticket;
  ticket.type = 101;
  ticket.receptor = false;
  CfeShape invoice;
  std::string a = xctest::cfeXml(ticket), b = xctest::cfeXml(invoice);
  auto body = [](const std::string& x) { return x.substr(x.find("?>") + 3); };
  const std::string envelope = xc::xCryptoSign(
      1, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<EnvioCFE version=\"1.0\"><Caratula/>" + body(a) + body(b) + "</EnvioCFE>\n",
      "CFE", 0);
  ASSERT_FALSE(envelope.empty());
  xctest::writeText(scratch.file("sobre.xml"), envelope);
  std::string out;
  ASSERT_EQ(xctest::run(std::string(XCRYPTO_CLI) + " print --format roll80 --output-dir " + scratch.path() + " " +
                            scratch.file("sobre.xml") + " 2>&1", &out), 0) << out;
  EXPECT_NE(out.find("CFE-101-A-1234.pdf"), std::string::npos) << out;
  EXPECT_NE(out.find("CFE-111-A-1234.pdf"), std::string::npos) << out;
  EXPECT_NE(textOf(scratch.file("CFE-111-A-1234.pdf")).find("e-Factura"), std::string::npos);
  EXPECT_EQ(scanned(scratch.file("CFE-101-A-1234.pdf")), xc::cfeQrUrl(envelope, 0));
  // -o takes one CFE.
  EXPECT_EQ(xctest::run(std::string(XCRYPTO_CLI) + " print -o " + scratch.file("x.pdf") + " " + scratch.file("sobre.xml") +
                            " 2>&1", &out), 1);
  EXPECT_NE(out.find("-o writes one CFE"), std::string::npos) << out;
  EXPECT_EQ(xctest::run(std::string(XCRYPTO_CLI) + " print --format a5 " + scratch.file("sobre.xml") + " 2>&1", &out), 2);
  // A legend given in bytes that are not UTF-8 is printed with them replaced.
  ASSERT_EQ(xctest::run(std::string(XCRYPTO_CLI) + " print --resolution \"$(printf 'Res. 12\\377/2020')\" --output-dir " +
                            scratch.path() + " " + scratch.file("sobre.xml") + " 2>&1", &out), 0) << out;
  EXPECT_EQ(out.find("Invalid UTF-8"), std::string::npos) << out;
  EXPECT_NE(textOf(scratch.file("CFE-111-A-1234.pdf")).find("/2020"), std::string::npos);
}

// Calls share nothing: threads printing at once each get the copy one thread
// alone gets (the same bytes but the PDF's creation time).
TEST_F(PrintTest, ThreadsPrintAtOnce) {
  CfeShape ticket;
  ticket.type = 101;
  ticket.receptor = false;
  CfeShape invoice;
  invoice.lines = 40;
  const std::string docs[2] = {signedCfe(ticket), signedCfe(invoice)};
  auto withoutDates = [](std::string pdf) {
    for (const std::string key : {"/CreationDate", "/ModDate"})
      if (const size_t at = pdf.find(key); at != std::string::npos) pdf.erase(at, pdf.find(')', at) - at);
    return pdf;
  };
  std::string alone[2];
  for (int i = 0; i < 2; ++i) alone[i] = withoutDates(xc::print::printPdf(docs[i], 0, {}, nullptr));
  ASSERT_FALSE(alone[0].empty());
  constexpr int kThreads = 6, kRounds = 5;
  std::vector<int> same(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r)
        if (withoutDates(xc::print::printPdf(docs[(t + r) % 2], 0, {}, nullptr)) == alone[(t + r) % 2]) ++same[t];
    });
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(same[t], kRounds) << "thread " << t;
}

TEST_F(PrintTest, PythonsPrintPdfGivesThePdfsBytes) {
  SKIP_WITHOUT_TOOLS();
  if (!haveTool("python3")) GTEST_SKIP() << "python3 is not installed";
#ifdef XCTEST_SANITIZED
  GTEST_SKIP() << "a plain python3 cannot load the sanitizers' libraries";
#endif
  CfeShape shape;
  shape.type = 101;
  shape.receptor = false;
  const std::string doc = signedCfe(shape);
  xctest::writeText(scratch.file("cfe.xml"), doc);
  const std::string env = std::string("XCRYPTO_LIBRARY=") + XCRYPTO_SHARED + " XCRYPTO_PRINT_LIBRARY=" +
                          XCRYPTO_PRINT_SHARED + " PYTHONPATH=" + XCRYPTO_PYTHON_MODULE_DIR;
  std::string out;
  ASSERT_EQ(xctest::run(env + " python3 -B -c 'import sys, xcrypto\n"
                              "pdf = xcrypto.print_pdf(open(sys.argv[1], \"rb\").read(), format=\"roll80\")\n"
                              "open(sys.argv[2], \"wb\").write(pdf)\n"
                              "try:\n    xcrypto.print_pdf(b\"<x\")\nexcept xcrypto.XcryptoError as e:\n    print(e)\n"
                              "try:\n    xcrypto.print_pdf(b\"<x\", format=\"a5\")\nexcept xcrypto.ArgumentError as e:\n    print(e)\n' " +
                              scratch.file("cfe.xml") + " " + scratch.file("py.pdf") + " 2>&1", &out), 0) << out;
  EXPECT_NE(out.find("not well-formed"), std::string::npos) << out;
  EXPECT_NE(out.find("a4 or roll80"), std::string::npos) << out;
  EXPECT_NE(textOf(scratch.file("py.pdf")).find(xc::cfeSecurityCode(doc)), std::string::npos);
  EXPECT_NEAR(std::atof(infoOf(scratch.file("py.pdf")).substr(infoOf(scratch.file("py.pdf")).find("Page size:") + 10).c_str()) * 25.4 / 72, 80.0, 0.1);
}

TEST(PrintLibrary, LibxcryptoLinksNoGraphicsAndThePrintLibraryExportsItsCApiAlone) {
  if (!haveTool("ldd") || !haveTool("nm")) GTEST_SKIP() << "ldd or nm is not installed";
  std::string out;
  ASSERT_EQ(xctest::run(std::string("ldd ") + XCRYPTO_SHARED, &out), 0) << out;
  for (const char* graphics : {"cairo", "pango", "fontconfig", "freetype"})
    EXPECT_EQ(out.find(graphics), std::string::npos) << "libxcrypto links " << graphics << ":\n" << out;
  ASSERT_EQ(xctest::run(std::string("ldd ") + XCRYPTO_PRINT_SHARED, &out), 0) << out;
  EXPECT_NE(out.find("libcairo"), std::string::npos) << out;
  EXPECT_NE(out.find("libxcrypto.so"), std::string::npos) << out;
  ASSERT_EQ(xctest::run(std::string("nm -D --defined-only ") + XCRYPTO_PRINT_SHARED, &out), 0) << out;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const std::string name = line.substr(line.rfind(' ') + 1);
    if (name.rfind("XCRYPTO_PRINT_", 0) == 0) continue;  // the version node
    EXPECT_EQ(name.rfind("xcrypto_print_", 0), 0u) << "exported: " << name;
  }
}

}  // namespace

// The QR image, read back by zbarimg as a scanner would read the printed CFE;
// the writer's sizes, types and temporary folder; the digest lookup of one CFE
// of a signed document; the qr and hash commands.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "base/text.h"
#include "capture.h"
#include "checkers.h"
#include "documents/adenda.h"
#include "documents/cfe_digest.h"
#include "pki/convert.h"
#include "pki/elements.h"
#include "platform/files.h"
#include "signing/cfe_signature.h"
#include "signing/context.h"
#include "test_pki.h"
#include "xqr.h"

namespace {

namespace fs = std::filesystem;
using xctest::ScratchDir;

const std::string kDgiUrl =
    "https://www.efactura.dgi.gub.uy/consultaQR/cfe?214563210012,111,A,1234,1830.00,22/12/2026,"
    "lGRTmJ%2BUmvaVSUobJgJpRb6VBFc%3D";

// decoded gives what zbarimg reads in the image file, without the line feed
// it ends with, or "(unreadable)".
std::string decoded(const std::string& file) {
  std::string out;
  if (xctest::run("zbarimg --raw -q " + file + " 2>/dev/null", &out) != 0) return "(unreadable)";
  if (out.ends_with("\n")) out.pop_back();
  return out;
}

// le32 reads a little-endian 32-bit number of a file's bytes.
uint32_t le32(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return v;
}

// be32 reads a big-endian 32-bit number (PNG).
uint32_t be32(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

// TempFolderHere points the system's temporary folder (TMPDIR) at a fresh
// folder while it lives, so that a test can see what a call leaves there.
class TempFolderHere {
 public:
  explicit TempFolderHere(const std::string& path) : path_(path) {
    fs::create_directories(path_);
    const char* old = std::getenv("TMPDIR");
    if (old != nullptr) old_ = old, hadOld_ = true;
    ::setenv("TMPDIR", path_.c_str(), 1);
  }
  ~TempFolderHere() {
    if (hadOld_)
      ::setenv("TMPDIR", old_.c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }
  bool empty() const { return fs::is_empty(path_); }

 private:
  std::string path_, old_;
  bool hadOld_ = false;
};

// --- xQRBitMap -------------------------------------------------------------------------

class QrBitMapTest : public ::testing::Test {
 protected:
  ScratchDir scratch;
  TempFolderHere temp{scratch.file("tmp")};
};

TEST_F(QrBitMapTest, DecodesToTheText) {
  std::string longText;
  for (int i = 0; longText.size() < 1200; ++i) longText += "linea " + std::to_string(i) + " del texto largo; ";
  struct Case {
    std::string label, text, want;  // want: what a reader shows (UTF-8)
  } cases[] = {
      {"DGI query URL", kDgiUrl, kDgiUrl},
      {"long text", longText, longText},
      {"Latin-1 letters", "Entrega en dep\xF3sito, \xD1" "and\xFA", "Entrega en dep\xC3\xB3sito, \xC3\x91" "and\xC3\xBA"},
      {"digits only", "214563210012", "214563210012"},
  };
  for (const auto& c : cases) {
    const std::string dest = scratch.file("qr.bmp");
    ASSERT_EQ(xc::xQRBitMap(c.text, dest), 1) << c.label;
    EXPECT_EQ(decoded(dest), c.want) << c.label;
    EXPECT_TRUE(temp.empty()) << c.label << ": a temporary image is left";
  }
}

TEST_F(QrBitMapTest, DestinationHoldsABitmapWhateverItsName) {
  const std::string dest = scratch.file("qr.png");
  ASSERT_EQ(xc::xQRBitMap(kDgiUrl, dest), 1);
  auto bytes = xc::platform::readFile(dest);
  ASSERT_TRUE(bytes);
  ASSERT_GE(bytes->size(), 62u);
  EXPECT_EQ(bytes->substr(0, 2), "BM");
  EXPECT_EQ(le32(*bytes, 2), bytes->size());
  // Three pixels a module, four modules of quiet zone on each side.
  const uint32_t side = le32(*bytes, 18);
  EXPECT_EQ(side % 3, 0u);
  EXPECT_EQ((side / 3 - 8 - 17) % 4, 0u) << side;
  EXPECT_EQ(decoded(dest), kDgiUrl);
  EXPECT_FALSE(fs::exists(scratch.file("qr.png.bmp")));
  EXPECT_TRUE(temp.empty());
}

// The result is 1 only for an image this call wrote; a failure leaves a file
// that stood at the destination as it was (the next CFE never prints the
// previous one's QR).
TEST_F(QrBitMapTest, ResultTellsWhetherThisCallWroteTheImage) {
  const std::string missingFolder = scratch.file("no/such/folder/qr.bmp");
  const std::string standing = scratch.file("standing.bmp");
  xctest::writeText(standing, "an older file");
  struct Case {
    std::string label, text, dest;
    int want;
  } cases[] = {
      {"copy fails: no such folder", kDgiUrl, missingFolder, 0},
      {"no image: empty text", "", scratch.file("empty.bmp"), 0},
      {"no image: more than a symbol holds", std::string(3000, 'x'), scratch.file("long.bmp"), 0},
      {"no image, a file stands there: empty text", "", standing, 0},
      {"no image, a file stands there: too long", std::string(3000, 'x'), standing, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(xc::xQRBitMap(c.text, c.dest), c.want) << c.label;
    EXPECT_TRUE(temp.empty()) << c.label;
    EXPECT_EQ(xc::platform::readFile(standing).value_or(""), "an older file") << c.label;
  }
  EXPECT_FALSE(fs::exists(scratch.file("empty.bmp")));
  EXPECT_FALSE(fs::exists(scratch.file("long.bmp")));
  // An image replaces a file that stood there.
  EXPECT_EQ(xc::xQRBitMap(kDgiUrl, standing), 1);
  EXPECT_EQ(decoded(standing), kDgiUrl);
}

// Replacing an image keeps what the user set on the destination: a link
// stays a link to the file it names, and the permission bits stay.
TEST_F(QrBitMapTest, ReplacingKeepsLinkAndPermissions) {
  const std::string target = scratch.file("qr-real.bmp");
  const std::string link = scratch.file("qr.bmp");
  xctest::writeText(target, "an older file");
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink("qr-real.bmp", link);
  ASSERT_EQ(xc::xQRBitMap(kDgiUrl, link), 1);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(decoded(target), kDgiUrl);
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// --- The writer --------------------------------------------------------------------------

TEST_F(QrBitMapTest, WriterSizesAndTypes) {
  struct Case {
    int size, type;
    std::string magic;  // the file's first bytes; empty: refused
  } cases[] = {
      {2, 0, "BM"},  {3, 0, "BM"},  {12, 0, "BM"},
      {2, 2, "\x89PNG\r\n\x1A\n"}, {7, 2, "\x89PNG\r\n\x1A\n"}, {12, 2, "\x89PNG\r\n\x1A\n"},
      {1, 0, ""},    {13, 0, ""},   {0, 2, ""}, {-3, 0, ""},
      {3, 1, ""},  // 1, JPEG in other writers: not made here
      {3, 3, ""},    {3, -1, ""},
  };
  xc::QrImageWriter writer;
  ASSERT_TRUE(fs::is_directory(writer.folder()));
  EXPECT_EQ(writer.folder().rfind(scratch.file("tmp") + "/", 0), 0u) << writer.folder();
  for (const auto& c : cases) {
    const std::string label = "size " + std::to_string(c.size) + " type " + std::to_string(c.type);
    const std::string path = writer.makeImage(kDgiUrl, "", c.size, c.type);
    if (c.magic.empty()) {
      EXPECT_EQ(path, "") << label;
      continue;
    }
    ASSERT_FALSE(path.empty()) << label;
    EXPECT_EQ(fs::path(path).parent_path(), fs::path(writer.folder())) << label;
    auto bytes = xc::platform::readFile(path);
    ASSERT_TRUE(bytes) << label;
    ASSERT_EQ(bytes->substr(0, c.magic.size()), c.magic) << label;
    const uint32_t side = c.type == 0 ? le32(*bytes, 18) : be32(*bytes, 16);
    EXPECT_EQ(side % static_cast<uint32_t>(c.size), 0u) << label;
    const uint32_t modules = side / static_cast<uint32_t>(c.size) - 2 * xc::kQrQuietZone;
    EXPECT_EQ((modules - 17) % 4, 0u) << label;  // 17 + 4 modules a symbol version
    EXPECT_EQ(decoded(path), kDgiUrl) << label;
  }
  // Every accepted case wrote a file of its own name; nothing else is there.
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(writer.folder())) files += entry.is_regular_file();
  EXPECT_EQ(files, 6u);
}

TEST_F(QrBitMapTest, WriterWritesAGivenTarget) {
  xc::QrImageWriter writer;
  const std::string target = scratch.file("elegido.png");
  EXPECT_EQ(writer.makeImage("abc", target, 4, 2), target);
  EXPECT_EQ(decoded(target), "abc");
  EXPECT_EQ(writer.makeImage("abc", scratch.file("no/folder.bmp"), 4, 0), "");
  EXPECT_EQ(writer.makeImage("", target, 4, 2), "");
}

TEST_F(QrBitMapTest, WriterFolderGoesWithTheWriter) {
  std::string folder, image;
  {
    xc::QrImageWriter writer;
    folder = writer.folder();
    image = writer.makeImage(kDgiUrl, "", 3, 0);
    ASSERT_TRUE(fs::exists(image));
  }
  EXPECT_FALSE(fs::exists(image));
  EXPECT_FALSE(fs::exists(folder));
  try {
    xc::QrImageWriter writer;
    folder = writer.folder();
    image = writer.makeImage(kDgiUrl, "", 3, 0);
    ASSERT_TRUE(fs::exists(image));
    throw std::runtime_error("raised while the writer lives");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(temp.empty());
}

// --- xGetHash ----------------------------------------------------------------------------

TEST(CfeSearchTokenTest, RightAlignsTheTypeAndTrimsTheSeries) {
  struct Case {
    int type;
    std::string series;
    long long number;
    std::string want;
  } cases[] = {
      {101, "A", 1234, "<TipoCFE>101</TipoCFE>\n<Serie>A</Serie>\n<Nro>1234</Nro>\n"},
      {1, " A  ", 7, "<TipoCFE>  1</TipoCFE>\n<Serie>A</Serie>\n<Nro>7</Nro>\n"},
      {11, "AB", 1000000, "<TipoCFE> 11</TipoCFE>\n<Serie>AB</Serie>\n<Nro>1000000</Nro>\n"},
      {1012, "", 0, "<TipoCFE>1012</TipoCFE>\n<Serie></Serie>\n<Nro>0</Nro>\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(xc::cfeSearchToken(c.type, c.series, c.number), c.want);
}

// A CFE in the stored layout: one identification element a line.
std::string storedCfe(const std::string& tipo, const std::string& serie, const std::string& nro,
                      const std::string& digest, const std::string& lineEnd = "\n", const std::string& indent = "") {
  return "<CFE version=\"1.0\">\n<eTck>\n<Encabezado>\n<IdDoc>\n" + indent + "<TipoCFE>" + tipo + "</TipoCFE>" + lineEnd +
         indent + "<Serie>" + serie + "</Serie>" + lineEnd + indent + "<Nro>" + nro + "</Nro>" + lineEnd +
         "<FchEmis>2026-12-22</FchEmis>\n</IdDoc>\n</Encabezado>\n</eTck>" +
         (digest.empty() ? "" : "<Signature><DigestValue>" + digest + "</DigestValue></Signature>") + "</CFE>";
}

TEST(GetHashTest, FindsOnlyTheCfeWhoseIdentificationMatches) {
  struct Case {
    std::string label, document;
    int type;
    std::string series;
    long long number;
    std::string want;
  } cases[] = {
      {"three digits fill the field", storedCfe("101", "A", "1234", "d1"), 101, "A", 1234, "d1"},
      {"type 1 is two blanks and 1", storedCfe("  1", "A", "5", "d2"), 1, "A", 5, "d2"},
      {"type 1 written without blanks is not found", storedCfe("1", "A", "5", "d2"), 1, "A", 5, ""},
      {"blanks around the series are dropped", storedCfe("111", "B", "9", "d3"), 111, "  B ", 9, "d3"},
      {"the stored series is not trimmed", storedCfe("111", " B", "9", "d3"), 111, "B", 9, ""},
      {"the number has no leading zeros", storedCfe("111", "A", "0009", "d4"), 111, "A", 9, ""},
      {"an indented identification is not found", storedCfe("101", "A", "1", "d5", "\n", "  "), 101, "A", 1, ""},
      {"CRLF line ends are not found", storedCfe("101", "A", "1", "d6", "\r\n"), 101, "A", 1, ""},
      {"a CFE without DigestValue", storedCfe("101", "A", "1", ""), 101, "A", 1, ""},
      {"another number", storedCfe("101", "A", "12", "d7"), 101, "A", 1, ""},
      {"the digest of the CFE found, not of an earlier one",
       storedCfe("101", "A", "1", "first") + storedCfe("101", "A", "2", "second"), 101, "A", 2, "second"},
      {"a CFE_Adenda element is no CFE",
       xc::replaceAll(xc::replaceAll(storedCfe("101", "A", "1", "x"), "<CFE ", "<CFE_Adenda "), "</CFE>", "</CFE_Adenda>"),
       101, "A", 1, ""},
      {"empty document", "", 101, "A", 1, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(xc::xGetHash(c.document, c.type, c.series, c.number), c.want) << c.label;
}

// Three CFEs signed by the company certificate, in the stored layout.
class SignedHashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    xc::decpki();
    const auto& pki = xctest::TestPki::get();
    ASSERT_FALSE(xc::xCrypCreate(pki.company.pem, pki.company.password).empty());
    signedDoc = xc::xCryptoSign(1,
                                "<EnvioCFE>\n" + storedCfe("101", "A", "1", "") + "\n" + storedCfe("101", "A", "2", "") +
                                    "\n" + storedCfe("111", "B", "2", "") + "\n</EnvioCFE>",
                                "CFE", 0);
    ASSERT_FALSE(signedDoc.empty());
    digests = xctest::elementsOf(signedDoc, "DigestValue");
    ASSERT_EQ(digests.size(), 3u);
  }
  void TearDown() override { xc::xCrypClose(); }

  ScratchDir scratch;
  std::string signedDoc;
  std::vector<std::string> digests;
};

TEST_F(SignedHashTest, HashOfEachOfThreeCfesIsItsOwnDigestValue) {
  EXPECT_NE(digests[0], digests[1]);
  EXPECT_EQ(xc::xGetHash(signedDoc, 101, "A", 2), xc::getvalue(digests[1]));
  EXPECT_EQ(xc::xGetHash(signedDoc, 101, "A", 1), xc::getvalue(digests[0]));
  EXPECT_EQ(xc::xGetHash(signedDoc, 111, " B ", 2), xc::getvalue(digests[2]));
  EXPECT_EQ(xc::xGetHash(signedDoc, 111, "A", 2), "");
  EXPECT_EQ(xc::xGetDigest(signedDoc), xc::getvalue(digests[0]));
}

// --- The commands ------------------------------------------------------------------------

TEST_F(SignedHashTest, HashAndQrCommandsPrintTheDigestOrWriteTheImageWithTheirStatuses) {
  xctest::writeText(scratch.file("sobre.xml"), signedDoc);
  xctest::writeText(scratch.file("url.txt"), kDgiUrl);
  const std::string cli = XCRYPTO_CLI;
  struct Case {
    std::string args;
    int status;
    std::string out;
    std::string image;  // written by the command, when not empty
    std::string text;   // what the image reads
  } cases[] = {
      {"hash 101 A 2 sobre.xml", 0, xc::getvalue(digests[1]) + "\n", "", ""},
      {"hash 111 ' B ' 2 < sobre.xml", 0, xc::getvalue(digests[2]) + "\n", "", ""},
      {"hash 101 A 9 sobre.xml", 1, "", "", ""},
      {"hash 1x A 2 sobre.xml", 2, "", "", ""},
      {"hash 101 A", 2, "", "", ""},
      {"qr '" + kDgiUrl + "' qr.png", 0, "1\n", "qr.png", kDgiUrl},
      {"qr 'Entrega en dep\xC3\xB3sito' qr2.bmp", 0, "1\n", "qr2.bmp", "Entrega en dep\xC3\xB3sito"},
      {"qr --text-file url.txt qr3.bmp", 0, "1\n", "qr3.bmp", kDgiUrl},
      {"qr abc no/such/qr.bmp", 1, "0\n", "", ""},
      {"qr abc", 2, "", "", ""},
      {"qr --text-file url.txt", 2, "", "", ""},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(xctest::run(cli + " " + c.args + " 2>/dev/null", &out), c.status) << c.args;
    EXPECT_EQ(out, c.out) << c.args;
    if (c.image.empty()) continue;
    EXPECT_EQ(xc::platform::readFile(c.image).value_or("").substr(0, 2), "BM") << c.args;
    EXPECT_EQ(decoded(c.image), c.text) << c.args;
  }
}

// --- A CFE wherever its identification stands ----------------------------------------

// Three CFEs on one line, as most XML writers write them, signed by the
// company certificate: xGetHash's line rule finds none of them.
class OneLineHashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    xc::decpki();
    const auto& pki = xctest::TestPki::get();
    ASSERT_FALSE(xc::xCrypCreate(pki.company.pem, pki.company.password).empty());
    const std::string third = xc::replaceAll(
        xc::replaceAll(xctest::sampleCfe(2), "<TipoCFE>101</TipoCFE>", "<TipoCFE>111</TipoCFE>"), "<Serie>A</Serie>",
        "<Serie>B</Serie>");
    signedDoc = xc::xCryptoSign(
        1, "<EnvioCFE>" + xctest::sampleCfe(1) + xctest::sampleCfe(2) + third + "</EnvioCFE>", "CFE", 0);
    ASSERT_FALSE(signedDoc.empty());
    ASSERT_EQ(signedDoc.find('\n', signedDoc.find("<EnvioCFE>")), std::string::npos);  // one line
    for (const auto& d : xctest::elementsOf(signedDoc, "DigestValue")) digests.push_back(xc::getvalue(d));
    ASSERT_EQ(digests.size(), 3u);
  }
  void TearDown() override { xc::xCrypClose(); }

  ScratchDir scratch;
  std::string signedDoc;
  std::vector<std::string> digests;
};

TEST_F(OneLineHashTest, FoundByReadingTheDocument) {
  EXPECT_EQ(xc::xGetHash(signedDoc, 101, "A", 2), "");  // the line rule finds nothing
  struct Case {
    std::string label;
    int type;
    std::string series;
    long long number;
    std::string want;
  } cases[] = {
      {"the first", 101, "A", 1, digests[0]},
      {"the second, not the first", 101, "A", 2, digests[1]},
      {"another type and series", 111, "B", 2, digests[2]},
      {"blanks around the series", 111, " B ", 2, digests[2]},
      {"another type", 111, "A", 2, ""},
      {"another series", 101, "B", 1, ""},
      {"another number", 101, "A", 3, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(xc::cfeDigest(signedDoc, c.type, c.series, c.number), c.want) << c.label;

  // Indented and with CRLF line ends, in UTF-8 with its declaration, after a
  // byte-order mark: the same CFE.
  const std::string laidOut = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n" +
                              xc::replaceAll(xc::replaceAll(signedDoc.substr(signedDoc.find("<EnvioCFE>")), "<TipoCFE>",
                                                            "\r\n    <TipoCFE>"),
                                             "<Nro>", "\r\n    <Nro>");
  EXPECT_EQ(xc::xGetHash(laidOut, 101, "A", 2), "");
  EXPECT_EQ(xc::cfeDigest(laidOut, 101, "A", 2), digests[1]);
}

TEST_F(OneLineHashTest, NeverADigestOfAnotherOrAnEmptyOne) {
  const std::string body = signedDoc.substr(signedDoc.find("<EnvioCFE>"));
  struct Case {
    std::string label, document;
  } cases[] = {
      {"not well-formed", body.substr(0, body.size() - 3)},
      {"a document type declaration", "<!DOCTYPE EnvioCFE>" + body},
      {"bytes that do not follow the declared encoding",
       "<?xml version=\"1.0\" encoding=\"US-ASCII\"?>" + xc::replaceAll(body, "Caf", "Caf\xE9")},
      {"the CFE's DigestValue empty", xc::replaceAll(body, digests[1], "")},
      {"the CFE unsigned", "<EnvioCFE>" + xctest::sampleCfe(2) + "</EnvioCFE>"},
      {"its identification inside an Adenda, not its IdDoc",
       "<EnvioCFE><CFE><eTck><Adenda><Encabezado><IdDoc><TipoCFE>101</TipoCFE><Serie>A</Serie><Nro>2</Nro></IdDoc>"
       "</Encabezado></Adenda></eTck></CFE></EnvioCFE>"},
      {"empty", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(xc::cfeDigest(c.document, 101, "A", 2), "") << c.label;
  // The line rule still comes first: a CFE it finds is its answer.
  const std::string stored = "<CFE>\n<eTck>\n<Encabezado>\n<IdDoc>\n<TipoCFE>101</TipoCFE>\n<Serie>A</Serie>\n<Nro>2</Nro>\n"
                             "</IdDoc>\n</Encabezado>\n</eTck><Signature><DigestValue>d1</DigestValue></Signature></CFE>";
  EXPECT_EQ(xc::cfeDigest(stored, 101, "A", 2), "d1");
}

TEST_F(OneLineHashTest, HashAndQrCommandsAnswerForOneLineCfesAndRefuseAnEmptySecurityCode) {
  xctest::writeText(scratch.file("sobre.xml"), signedDoc);
  const std::string cli = XCRYPTO_CLI;
  std::string out;
  EXPECT_EQ(xctest::run(cli + " hash 101 A 2 sobre.xml", &out), 0);
  EXPECT_EQ(out, digests[1] + "\n");
  EXPECT_EQ(xctest::run(cli + " hash 111 B 2 < sobre.xml", &out), 0);
  EXPECT_EQ(out, digests[2] + "\n");
  // Nothing found: exit 1 and why, never an empty line.
  EXPECT_EQ(xctest::run(cli + " hash 101 A 9 sobre.xml 2>err.txt", &out), 1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(xc::readstringfromfile(scratch.file("err.txt")),
            "xcrypto: hash: no CFE of type 101, series A and number 9 with a DigestValue in sobre.xml\n");

  // A consultation URL whose security code is empty or missing draws no QR code.
  const std::string url = "https://www.efactura.dgi.gub.uy/consultaQR/cfe?214563210012,101,A,2,1830.00,22/12/2026,";
  const struct {
    std::string label, text;
    int status;
  } qrCases[] = {
      {"an empty security code", url, 1},
      {"blanks for a security code", url + "  ", 1},
      {"no security code field", url.substr(0, url.size() - 1), 1},
      {"upper-case host", xc::replaceAll(url, "www.efactura.dgi.gub.uy", "WWW.EFACTURA.DGI.GUB.UY"), 1},
      {"the security code", url + digests[1], 0},
  };
  for (const auto& c : qrCases) {
    xctest::writeText(scratch.file("url.txt"), c.text);
    std::filesystem::remove(scratch.file("qr.bmp"));
    EXPECT_EQ(xctest::run(cli + " qr --text-file url.txt qr.bmp 2>err.txt", &out), c.status) << c.label;
    EXPECT_EQ(out, c.status == 0 ? "1\n" : "0\n") << c.label;
    EXPECT_EQ(std::filesystem::exists(scratch.file("qr.bmp")), c.status == 0) << c.label;
    if (c.status != 0) {
      EXPECT_EQ(xc::readstringfromfile(scratch.file("err.txt")),
                "xcrypto: qr: the CFE's consultation URL holds no security code (its 7th field, the CFE's digest, is "
                "missing or empty); no image was written\n")
          << c.label;
    }
  }
  EXPECT_EQ(xctest::run(cli + " qr '" + url + "' qr.bmp 2>/dev/null", &out), 1);
}

}  // namespace

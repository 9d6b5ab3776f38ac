// Hostile files and faults: credential paths that are no usable file,
// damaged or unusual key files, malformed encodings, zero bytes and markup
// in texts, and destinations that cannot take a file. Each gives its
// documented failure result, and nothing is lost: an earlier file stays as it
// was and no partial or temporary file is left.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <vector>

#include "capture.h"
#include "documents/adenda.h"
#include "documents/qr.h"
#include "pki/convert.h"
#include "pki/elements.h"
#include "platform/files.h"
#include "signing/cfe_signature.h"
#include "signing/context.h"
#include "test_pki.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class HostileFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { xc::decpki(); }
  void TearDown() override { xc::xCrypClose(); }
  const xctest::TestPki& pki = xctest::TestPki::get();
  xctest::ScratchDir scratch;
  xctest::MessageCapture messages;
};

// --- Certificate and key paths --------------------------------------------------

struct CredentialCase {
  const char* name;
  // make puts the hostile thing at `path` (the scratch folder's file to use).
  std::function<void(const std::string& path, const xctest::TestPki&)> make;
};

void PrintTo(const CredentialCase& c, std::ostream* os) { *os << c.name; }

void makeFolder(const std::string& path, const xctest::TestPki&) { fs::create_directory(path); }
void makeFifo(const std::string& path, const xctest::TestPki&) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }
void makeEmpty(const std::string& path, const xctest::TestPki&) { xctest::writeText(path, ""); }
void makeHuge(const std::string& path, const xctest::TestPki&) {
  xctest::writeText(path, "");
  fs::resize_file(path, 64u << 20);  // sparse: past every bound without using the disk
}
void makeDevZero(const std::string& path, const xctest::TestPki&) { fs::create_symlink("/dev/zero", path); }
void makeTruncatedPfx(const std::string& path, const xctest::TestPki& pki) {
  std::string whole = xc::platform::readFile(pki.company.pfx).value_or("");
  xctest::writeText(path, whole.substr(0, whole.size() / 2));
}
void makeEcPfx(const std::string& path, const xctest::TestPki& pki) { fs::copy_file(pki.ecCert.pfx, path); }

const CredentialCase kCredentialCases[] = {
    {"Folder", makeFolder},   {"Fifo", makeFifo},  {"Empty", makeEmpty},
    {"Huge", makeHuge},       {"DevZero", makeDevZero}, {"TruncatedPkcs12", makeTruncatedPfx},
    {"EcKeyPkcs12", makeEcPfx},
};

class HostileCredential : public HostileFilesTest, public ::testing::WithParamInterface<CredentialCase> {};

// The certificate itself is the hostile file.
TEST_P(HostileCredential, AsCertificateOpensNoContext) {
  const std::string cert = scratch.file("empresa.pem");
  GetParam().make(cert, pki);
  fs::copy_file(pki.company.pfx, scratch.file("empresa.pfx"));
  EXPECT_EQ(xc::xCrypCreate(cert, pki.company.password), "");
  EXPECT_EQ(xc::_xCryptoPub, nullptr);
  EXPECT_EQ(xc::xmakecert(scratch.file("empresa.pem.pfx"), pki.company.password), -1);
}

// A good certificate beside a hostile key file.
TEST_P(HostileCredential, AsKeyFileOpensNoContext) {
  fs::copy_file(pki.company.pem, scratch.file("empresa.pem"));
  GetParam().make(scratch.file("empresa.pfx"), pki);
  EXPECT_EQ(xc::xCrypCreate(scratch.file("empresa.pem"), pki.company.password), "");
  EXPECT_EQ(xc::_xCryptoPub, nullptr);
  EXPECT_LE(xc::xmakecert(scratch.file("empresa"), pki.company.password), 0);
  EXPECT_FALSE(fs::exists(scratch.file("empresa.cer")) && fs::file_size(scratch.file("empresa.cer")) == 0)
      << "no empty certificate file is left";
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileCredential, ::testing::ValuesIn(kCredentialCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Texts -------------------------------------------------------------------------

struct TextCase {
  const char* name;
  std::function<std::string()> call;
  std::string want;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

const TextCase kTextCases[] = {
    {"Base64WithPaddingInside", [] { return xc::cnvBytesFromB64Str("QQ=A"); }, ""},
    {"Base64WithForeignCharacter", [] { return xc::cnvBytesFromB64Str("QUJD*A=="); }, ""},
    {"Base64OfOneSymbol", [] { return xc::cnvBytesFromB64Str("Q"); }, ""},
    {"HexOdd", [] { return xc::cnvBytesFromHexStr("414"); }, ""},
    {"HexNotHex", [] { return xc::cnvBytesFromHexStr("4G"); }, ""},
    {"HexEndsAtZeroByte", [] { return xc::cnvBytesFromHexStr(std::string("41\0" "4G", 5)); }, "A"},
    {"Utf8EndsAtZeroByte", [] { return xc::ConvertUTF8(std::string("a\xE9\0b", 4)); }, "a\xC3\xA9"},
    {"ElementKeepsZeroBytes", [] { return xc::gettoken(std::string("<a>x\0y</a>", 10), "a", 1); },
     std::string("<a>x\0y</a>", 10)},
    {"NameWithMarkupFindsNothing", [] { return xc::gettoken("<a><b>1</b></a>", "a><b", 1); }, ""},
    {"NameWithQuoteFindsNothing", [] { return xc::gettoken("<a x=\"1\">v</a>", "a x=\"1\"", 1); }, ""},
};

class HostileText : public HostileFilesTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(HostileText, GivesItsResult) { EXPECT_EQ(GetParam().call(), GetParam().want); }

INSTANTIATE_TEST_SUITE_P(Cases, HostileText, ::testing::ValuesIn(kTextCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostileFilesTest, SigningTextsWithZeroBytesAndMarkupInNames) {
  fs::copy_file(pki.company.pem, scratch.file("empresa.pem"));
  fs::copy_file(pki.company.pfx, scratch.file("empresa.pfx"));
  ASSERT_NE(xc::xCrypCreate(scratch.file("empresa.pem"), pki.company.password), "");
  // The document ends at its zero byte, before the end tag.
  EXPECT_EQ(xc::xCryptoSign(1, std::string("<CFE>a\0b</CFE>", 14), "CFE", 0), "");
  EXPECT_NE(xc::lastSigningError(), "");
  // A tag with markup in it names no element of the document.
  EXPECT_EQ(xc::xCryptoSign(1, "<CFE><x>1</x></CFE>", "CFE><x", 0), "");
  EXPECT_EQ(xc::xCryptoSign(1, "<CFE>1</CFE>", "", 0), "");
  EXPECT_NE(xc::_xCryptoPub, nullptr);
}

// --- Destinations that cannot take a file ----------------------------------------------

// Each writer puts a file at `destination` and tells whether it says it did.
struct Writer {
  const char* name;
  std::function<bool(const std::string& source, const std::string& destination)> write;
};

void PrintTo(const Writer& c, std::ostream* os) { *os << c.name; }

const std::string kPayload(200000, 'x');  // more than the small file system holds

const Writer kWriters[] = {
    {"writefilefromstring",
     [](const std::string&, const std::string& to) { return xc::writefilefromstring(to, kPayload) == 1; }},
    {"xQRBitMap", [](const std::string&, const std::string& to) { return xc::xQRBitMap(std::string(2000, 'A'), to) == 1; }},
    {"xAdenda",
     [](const std::string& source, const std::string&) {
       return xc::writeAdenda(source, kPayload, "").status == xc::AdendaStatus::kWritten;
     }},
    {"cli qr",
     [](const std::string&, const std::string& to) {
       return xctest::run(std::string(XCRYPTO_CLI) + " qr " + std::string(2000, 'A') + " '" + to + "' >/dev/null 2>&1") == 0;
     }},
    {"cli adenda",
     [](const std::string& source, const std::string&) {
       return xctest::run(std::string(XCRYPTO_CLI) + " adenda '" + source + "' --obs " + std::string(100000, 'o') +
                          " >/dev/null 2>&1") == 0;
     }},
};

// A small file system of its own, mounted over a folder while it lives, or
// none where this process may not mount (then `why` says so).
class SmallFileSystem {
 public:
  SmallFileSystem(const std::string& folder, const char* options) : folder_(folder) {
    fs::create_directories(folder);
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options) == 0) {
      mounted_ = true;
    } else {
      why = std::string("cannot mount a tmpfs here (") + std::strerror(errno) + ")";
    }
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  // readOnly makes it read-only, keeping what it holds.
  bool readOnly() {
    return ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }
  bool mounted() const { return mounted_; }
  std::string why;

 private:
  std::string folder_;
  bool mounted_ = false;
};

class HostileDestination : public HostileFilesTest, public ::testing::WithParamInterface<Writer> {
 protected:
  // place lays out, in `folder`, the stored CFE and the earlier files the
  // writer would replace, and gives the destination path.
  std::string place(const std::string& folder) {
    source = folder + "/E101A1.xml";
    xctest::writeText(source, "<CFE><eFact><TipoCFE>101</TipoCFE></eFact></CFE>");
    xctest::writeText(xc::xAdendaPath(source), "earlier envelope");
    const std::string destination = folder + "/salida.bmp";
    xctest::writeText(destination, "earlier file");
    return destination;
  }
  // nothingLost checks the earlier files and that no other file appeared.
  void nothingLost(const std::string& folder, const std::string& destination,
                   std::vector<std::string> names = {"E101A1.xml", "E101A1AD.xml", "salida.bmp"}) {
    EXPECT_EQ(xc::platform::readFile(destination).value_or(""), "earlier file");
    EXPECT_EQ(xc::platform::readFile(xc::xAdendaPath(source)).value_or(""), "earlier envelope");
    EXPECT_EQ(namesIn(folder), names);
  }
  std::string source;
};

TEST_P(HostileDestination, FullFileSystemLosesNothing) {
  const std::string folder = scratch.file("full");
  SmallFileSystem small(folder, "size=64k");
  if (!small.mounted()) GTEST_SKIP() << small.why;
  const std::string destination = place(folder);
  // A filler takes every block left (and shows that a failed write leaves nothing).
  EXPECT_EQ(xc::writefilefromstring(folder + "/filler", std::string(1u << 20, 'f')), 0);
  EXPECT_FALSE(fs::exists(folder + "/filler"));
  const int fd = ::open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  const std::string block(4096, 'f');
  for (size_t size = block.size(); size > 0; size /= 2)
    while (::write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
    }
  ::close(fd);
  EXPECT_FALSE(GetParam().write(source, destination));
  nothingLost(folder, destination, {"E101A1.xml", "E101A1AD.xml", "filler", "salida.bmp"});
}

TEST_P(HostileDestination, ReadOnlyFolderLosesNothing) {
  const std::string folder = scratch.file("readonly");
  SmallFileSystem small(folder, "size=1m");
  if (!small.mounted()) GTEST_SKIP() << small.why;
  const std::string destination = place(folder);
  ASSERT_TRUE(small.readOnly());
  EXPECT_FALSE(GetParam().write(source, destination));
  nothingLost(folder, destination);
}

// The folder goes (with the stored CFE the envelope is made from) between
// the layout and the write: nothing is written, no folder is made.
TEST_P(HostileDestination, VanishedFolderMakesNothing) {
  const std::string folder = scratch.file("gone");
  fs::create_directory(folder);
  const std::string destination = place(folder);
  fs::remove_all(folder);
  EXPECT_FALSE(GetParam().write(source, destination));
  EXPECT_FALSE(fs::exists(folder));
}

INSTANTIATE_TEST_SUITE_P(Writers, HostileDestination, ::testing::ValuesIn(kWriters), [](const auto& info) {
  std::string name = info.param.name;
  std::replace(name.begin(), name.end(), ' ', '_');
  return name;
});

}  // namespace

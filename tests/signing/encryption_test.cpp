// Encryption of the complementary fiscal data for DGI's test certificate,
// undone with the openssl command-line tool and DGI's test private key.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "capture.h"
#include "checkers.h"
#include "signing/encryption.h"
#include "pki/convert.h"
#include "pki/elements.h"
#include "test_pki.h"

namespace {

using xctest::writeText;

class EncryptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    xc::decpki();
    std::filesystem::copy_file(pki.dgi.pem, scratch.file("dgiprueba.pem"));
  }

  // open undoes the block as DGI does: RSA with the private key, then 3DES.
  xctest::OpenedData open(const std::string& block) {
    return xctest::openEncryptedData(block, pki.dgi.keyPem, scratch.path());
  }

  const xctest::TestPki& pki = xctest::TestPki::get();
  xctest::ScratchDir scratch;
};

// Padding to whole blocks: 16 bytes stay 16, 17 become 24.
TEST_F(EncryptionTest, EncryptsAndDgiDecrypts) {
  struct Case {
    std::string element;
    size_t cipherBase64;
    size_t blanks;
  } cases[] = {
      {"<Compl_Fiscal_Data>x</Compl_Fiscal_Data>", 56, 0},  // 40 bytes
      {"<Compl_Fiscal_Data>xy</Compl_Fiscal_Data>", 64, 7},  // 41 bytes
  };
  for (const auto& c : cases) {
    std::string doc = "<CFE>\n<A>1</A>\n" + c.element + "\n<B>2</B></CFE>";
    std::string out = xc::xtriple(doc);
    ASSERT_NE(out, doc);
    // The text around the element is byte for byte the same.
    EXPECT_EQ(out.rfind("<CFE>\n<A>1</A>\n<EncryptedData ", 0), 0u);
    EXPECT_TRUE(out.ends_with("</EncryptedData>\n<B>2</B></CFE>"));
    std::string block = out.substr(15, out.size() - 15 - 15);
    EXPECT_EQ(std::count(block.begin(), block.end(), '\n'), 7);
    auto values = xctest::elementsOf(block, "CipherValue");
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(xc::getvalue(values[1]).size(), c.cipherBase64);

    xctest::OpenedData opened = open(block);
    EXPECT_EQ(opened.transport.size(), 32u);
    EXPECT_EQ(opened.plain, c.element + std::string(c.blanks, ' '));
  }
}

// Explicit end tags throughout: the form a verifier's canonicalization gives.
TEST_F(EncryptionTest, WritesEveryElementWithAnExplicitEndTag) {
  std::string out = xc::xtriple("<Compl_Fiscal_Data>0123456789</Compl_Fiscal_Data>");
  auto values = xctest::elementsOf(out, "CipherValue");
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(out,
            "<EncryptedData xmlns:xenc=\"http://www.w3.org/2001/04/xmlenc#\" "
            "Type=\"http://www.w3.org/2001/04/xmlenc#Element\">\n"
            "<EncryptionMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#tripledes-cbc\"></EncryptionMethod>\n"
            "<KeyInfo xmlns:dsig=\"http://www.w3.org/2000/09/xmldsig#\">\n"
            "<EncryptedKey Recipient=\"name:CERT_DGI_EFACTURA\">\n"
            "<EncryptionMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#rsa-1_5\"></EncryptionMethod>\n"
            "<KeyInfo><KeyName>CERT_DGI_EFACTURA</KeyName></KeyInfo>\n"
            "<CipherData>" + values[0] + "</CipherData></EncryptedKey></KeyInfo>\n"
            "<CipherData>" + values[1] + "</CipherData></EncryptedData>");
  EXPECT_EQ(xc::cnvBytesFromB64Str(xc::getvalue(values[0])).size(), 256u);  // DGI's modulus length
}

TEST_F(EncryptionTest, OnlyTheFirstElementAndFreshKeysEachCall) {
  std::string doc = "<CFE><Compl_Fiscal_DataX>no</Compl_Fiscal_DataX><Compl_Fiscal_Data>uno</Compl_Fiscal_Data>"
                    "<Compl_Fiscal_Data>dos</Compl_Fiscal_Data></CFE>";
  std::string a = xc::xtriple(doc);
  std::string b = xc::xtriple(doc);
  EXPECT_EQ(a.rfind("<CFE><Compl_Fiscal_DataX>no</Compl_Fiscal_DataX><EncryptedData ", 0), 0u);
  EXPECT_TRUE(a.ends_with("</EncryptedData><Compl_Fiscal_Data>dos</Compl_Fiscal_Data></CFE>"));
  auto va = xctest::elementsOf(a, "CipherValue");
  auto vb = xctest::elementsOf(b, "CipherValue");
  ASSERT_EQ(va.size(), 2u);
  ASSERT_EQ(vb.size(), 2u);
  EXPECT_NE(va[0], vb[0]);
  EXPECT_NE(va[1], vb[1]);
}

TEST_F(EncryptionTest, UnchangedWithoutElementOrCertificate) {
  std::string doc = "<CFE><A>1</A></CFE>";
  EXPECT_EQ(xc::xtriple(doc), doc);
  std::string withData = "<CFE><Compl_Fiscal_Data>1</Compl_Fiscal_Data></CFE>";
  writeText(scratch.file("dgiprueba.pem"), "not a certificate");
  EXPECT_EQ(xc::xtriple(withData), withData);
  std::filesystem::remove(scratch.file("dgiprueba.pem"));
  EXPECT_EQ(xc::xtriple(withData), withData);
  // An EC certificate has no RSA key to wrap for.
  std::filesystem::copy_file(pki.ecCert.pem, scratch.file("dgiprueba.pem"));
  EXPECT_EQ(xc::xtriple(withData), withData);
}

}  // namespace

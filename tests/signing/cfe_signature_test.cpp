// Enveloped signatures of CFEs, judged by xmlsec1 where it can judge them and
// by their exact bytes where the composition fixes them.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/text.h"
#include "checkers.h"
#include "pki/elements.h"
#include "pki/key_password.h"
#include "platform/files.h"
#include "signing/cfe_composition.h"
#include "signing/cfe_signature.h"
#include "signing/signature_algorithm.h"
#include "signing_fixture.h"

namespace {

using xctest::elementsOf;
using xctest::sampleCfe;

const std::string kFixedTag =
    "<CFE xmlns=\"http://cfe.dgi.gub.uy\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"";

class CfeSignatureTest : public SigningTest {
 protected:
  // Every CFE of the signed document verifies with xmlsec1 on its own.
  void expectEveryCfeVerifies(const std::string& signedDoc, size_t count) {
    auto cfes = elementsOf(signedDoc, "CFE");
    ASSERT_EQ(cfes.size(), count);
    for (const auto& cfe : cfes) {
      std::string log;
      EXPECT_TRUE(xctest::xmlsecVerify(cfe, trustCa(), &log)) << log << "\n" << cfe;
    }
  }
};

TEST_F(CfeSignatureTest, OneCfeVerifiesAndKeepsPrefixAndSuffix) {
  std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<EnvioCFE><Caratula/>" + sampleCfe(1) + "</EnvioCFE>\n";
  std::string out = xc::xCryptoSign(1, doc, "CFE", 0);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<EnvioCFE><Caratula/>" + kFixedTag + " version=\"1.0\">", 0), 0u);
  EXPECT_TRUE(out.ends_with("</Signature></CFE></EnvioCFE>\n"));
  // Latin-1 letters are signed as UTF-8: N with tilde is 195 145.
  EXPECT_NE(out.find("Empresa \xC3\x91" "and\xC3\xBA"), std::string::npos);
  expectEveryCfeVerifies(out, 1);
  EXPECT_TRUE(messages.boxes.empty());
}

TEST_F(CfeSignatureTest, ThreeCfesEachWithItsOwnSignature) {
  std::string doc = "<EnvioCFE>\n" + sampleCfe(1) + "\n" + sampleCfe(2) + "\n<Otro/>\n" + sampleCfe(3) + "\n</EnvioCFE>";
  std::string out = xc::xCryptoSign(1, doc, "CFE", 1);
  expectEveryCfeVerifies(out, 3);
  auto digests = elementsOf(out, "DigestValue");
  ASSERT_EQ(digests.size(), 3u);
  EXPECT_NE(digests[0], digests[1]);
  EXPECT_NE(digests[1], digests[2]);
  // What stood between the elements is gone; prefix and suffix stay.
  EXPECT_EQ(out.find("<Otro/>"), std::string::npos);
  EXPECT_NE(out.find("</Signature></CFE>" + kFixedTag), std::string::npos);
  EXPECT_EQ(out.rfind("<EnvioCFE>\n" + kFixedTag, 0), 0u);
  EXPECT_TRUE(out.ends_with("</Signature></CFE>\n</EnvioCFE>"));
}

TEST_F(CfeSignatureTest, EditionFiveReplacesLettersAndVerifies) {
  xc::selectEdition(xc::Edition::kXcrypto5);
  std::string doc = "<EnvioCFE>" + sampleCfe(1, "<Nota>\xDC\xC7\xE2 \xD1\xF1\xE0\xE1\xC0\xC1\xE8\xE9\xEA\xC8\xC9\xEC\xED\xCC\xCD"
                                                "\xF2\xF3\xD2\xD3\xF9\xFA\xFC\xD9\xDA\xBA</Nota>") + "</EnvioCFE>";
  std::string out = xc::xCryptoSign(1, doc, "CFE", 0);
  EXPECT_NE(out.find("<Nota> NnaaAAeeeEEiiIIooOOuuuUU</Nota>"), std::string::npos) << out;
  EXPECT_NE(out.find("Empresa Nandu S.A."), std::string::npos);
  // The signed text is 7-bit (the issuer's name in the signature is the CA's, in UTF-8).
  for (unsigned char c : xctest::withoutSignature(out)) ASSERT_LT(c, 128);
  expectEveryCfeVerifies(out, 1);
}

// The cleaning of both editions, byte for byte.
TEST_F(CfeSignatureTest, EachEditionCleansTheContentByteForByte) {
  struct Case {
    xc::Edition edition;
    std::string content;
    std::string want;
  } cases[] = {
      {xc::Edition::kXcrypto, "a\tb\r\nc'd^e`f\xB4g&amp;h", "ab\ncdefgamp;h"},
      {xc::Edition::kXcrypto, "\xD1\xDC\xE7", "\xC3\x91\xC3\x9C\xC3\xA7"},
      {xc::Edition::kXcrypto5, "a\tb\r\nc'd^e`f\xB4g&amp;h", "ab\ncdefgamp;h"},
      {xc::Edition::kXcrypto5, "\xD1\xF1|\xE0\xE1\xC0\xC1|\xE8\xE9\xEA\xC8\xC9|\xEC\xED\xCC\xCD|\xF2\xF3\xD2\xD3|\xF9\xFA\xFC\xD9\xDA",
       "Nn|aaAA|eeeEE|iiII|ooOO|uuuUU"},
      {xc::Edition::kXcrypto5, "\xDC\xCA\xE2\xE7\xA9\xFF\x80x", "x"},
  };
  for (const auto& c : cases) {
    xc::selectEdition(c.edition);
    std::string out = xc::xCryptoSign(1, "<CFE><X>" + c.content + "</X></CFE>", "CFE", 0);
    EXPECT_EQ(xc::getvalue(xc::gettoken(out, "X", 1)), c.want) << static_cast<int>(c.edition) << " " << c.content;
  }
}

TEST_F(CfeSignatureTest, FixedStartTagWithAndWithoutVersion) {
  struct Case {
    std::string startTag;
    std::string want;
  } cases[] = {
      {"<CFE version=\"2.0\" xmlns=\"urn:otro\" id=\"7\">", kFixedTag + " version=\"1.0\">"},
      {"<CFE id=\"7\">", kFixedTag + ">"},
      {"<CFE>", kFixedTag + ">"},  // bare start tags: the second form finds them
  };
  for (const auto& c : cases) {
    std::string out = xc::xCryptoSign(1, "<A>" + sampleCfe(1, "", c.startTag) + "</A>", "CFE", 0);
    EXPECT_EQ(out.rfind("<A>" + c.want + "<eTck>", 0), 0u) << out.substr(0, 300);
  }
  xc::platform::settings().cfeNamespace = "urn:cfe:prueba";
  std::string out = xc::xCryptoSign(1, sampleCfe(1), "CFE", 0);
  EXPECT_EQ(out.rfind("<CFE xmlns=\"urn:cfe:prueba\" xmlns:xsd=", 0), 0u);
}

TEST_F(CfeSignatureTest, SignatureHasTheFixedLayoutAndVerifies) {
  std::string out = xc::xCryptoSign(1, sampleCfe(1), "CFE", 0);
  const auto& ctx = *xc::_xCryptoPub;
  std::string signedInfo = xc::gettoken(out, "SignedInfo", 1);
  std::string digest = xc::getvalue(xc::gettoken(out, "DigestValue", 1));
  EXPECT_EQ(digest.size(), 28u);
  EXPECT_EQ(signedInfo,
            "<SignedInfo xmlns=\"http://www.w3.org/2000/09/xmldsig#\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
            "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><CanonicalizationMethod "
            "Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"></CanonicalizationMethod><SignatureMethod "
            "Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"></SignatureMethod><Reference URI=\"\"><Transforms>"
            "<Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"></Transform></Transforms>"
            "<DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"></DigestMethod><DigestValue>" +
                digest + "</DigestValue></Reference></SignedInfo>");
  std::string value = xc::getvalue(xc::gettoken(out, "SignatureValue", 1));
  std::string tail = "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\">" + signedInfo + "<SignatureValue>" + value +
                     "</SignatureValue><KeyInfo><X509Data><X509IssuerSerial><X509IssuerName>" + ctx.issuername() +
                     "</X509IssuerName><X509SerialNumber>" + ctx.issuerserial() +
                     "</X509SerialNumber></X509IssuerSerial><X509Certificate>" + ctx.x509certificate() +
                     "</X509Certificate></X509Data></KeyInfo></Signature></CFE>";
  EXPECT_TRUE(out.ends_with(tail));
  EXPECT_EQ(digest, xctest::sha1Base64(xctest::withoutSignature(out)));
  EXPECT_TRUE(xctest::signatureVerifies(out, pki.company.pem));
}

TEST_F(CfeSignatureTest, IncludeCertificateChangesOnlyTheFlag) {
  std::string doc = sampleCfe(1);
  EXPECT_FALSE(xc::_xCryptoPub->includebase64cert());
  std::string without = xc::xCryptoSign(1, doc, "CFE", 0);
  EXPECT_FALSE(xc::_xCryptoPub->includebase64cert());
  std::string with = xc::xCryptoSign(1, doc, "CFE", 1);
  EXPECT_EQ(with, without);
  EXPECT_TRUE(xc::_xCryptoPub->includebase64cert());
  EXPECT_EQ(xc::xCryptoSign(1, doc, "CFE", 0), without);
  EXPECT_TRUE(xc::_xCryptoPub->includebase64cert());  // never set back
}

TEST_F(CfeSignatureTest, ModeTwoSignsTheTextAsGiven) {
  std::string element = "<CFE version=\"1.0\"><X>a\r\nb\t\xD1</X></CFE>";
  std::string out = xc::xCryptoSign(2, element, "CFE", 0);
  std::string body = "<X>a\r\nb\t\xD1</X>";
  EXPECT_EQ(out.rfind(kFixedTag + " version=\"1.0\">" + body + "<Signature ", 0), 0u);
  EXPECT_EQ(xc::getvalue(xc::gettoken(out, "DigestValue", 1)),
            xctest::sha1Base64(kFixedTag + " version=\"1.0\">" + body + "</CFE>"));
  EXPECT_TRUE(xctest::signatureVerifies(out, pki.company.pem));
  // No end tag: no place for a signature, no signed text.
  EXPECT_EQ(xc::xCryptoSign(2, "<CFE><X>", "CFE", 0), "");
}

// A bare start tag before one with attributes: every element once, signed.
TEST_F(CfeSignatureTest, BothStartTagFormsSignEveryElementOnce) {
  std::string doc = "<E>" + sampleCfe(1, "", "<CFE>") + sampleCfe(2, "", "<CFE version=\"1.0\">") + "</E>";
  std::string out = xc::xCryptoSign(1, doc, "CFE", 0);
  EXPECT_EQ(out.rfind("<E>" + kFixedTag + "><eTck>", 0), 0u);
  auto cfes = elementsOf(out, "CFE");
  ASSERT_EQ(cfes.size(), 2u);
  EXPECT_EQ(elementsOf(out, "Signature").size(), 2u);
  expectEveryCfeVerifies(out, 2);
}

TEST_F(CfeSignatureTest, NoCompleteElementGivesEmptyText) {
  for (std::string doc : std::vector<std::string>{"<E><Otro>x</Otro></E>", "<E><CFE version=\"1.0\"><X/></E>", "<E></CFE><CFE a=\"1\"></E>",
                          "<E><CFEX>1</CFEX></E>", "", std::string("\0<CFE>x</CFE>", 13)}) {
    EXPECT_EQ(xc::xCryptoSign(1, doc, "CFE", 0), "") << doc;
  }
  EXPECT_TRUE(messages.boxes.empty());
}

TEST_F(CfeSignatureTest, TextEndsAtItsFirstZeroByte) {
  std::string doc = sampleCfe(1) + std::string("\0", 1) + sampleCfe(2);
  std::string out = xc::xCryptoSign(1, doc, "CFE", 0);
  EXPECT_EQ(elementsOf(out, "CFE").size(), 1u);
}

TEST_F(CfeSignatureTest, NoContextOrExpiredGivesEmptyText) {
  // At the very second of the validity end the certificate counts as expired.
  {
    xctest::FixedClock clock(pki.company.notAfter - 1);
    EXPECT_FALSE(xc::xCryptoSign(1, sampleCfe(1), "CFE", 0).empty());
    clock.set(pki.company.notAfter);
    EXPECT_EQ(xc::xCryptoSign(1, sampleCfe(1), "CFE", 0), "");
  }
  ASSERT_EQ(messages.boxes.size(), 1u);
  EXPECT_EQ(messages.boxes[0], "Este Certificado caduc\xF3 en " + xc::isoTimestamp(pki.company.notAfter));
  EXPECT_FALSE(xc::_xCryptoPub);
  // From then on: empty, without a message.
  EXPECT_EQ(xc::xCryptoSign(1, sampleCfe(1), "CFE", 0), "");
  EXPECT_EQ(xc::xCryptoSign(2, sampleCfe(1), "CFE", 0), "");
  EXPECT_EQ(messages.boxes.size(), 1u);
}

// The certification-test encryption of the xcrypto edition.
TEST_F(CfeSignatureTest, TestEncryptionOfCertificationDocuments) {
  struct Case {
    std::string info;
    bool dgiCertificate;
    xc::Edition edition;
    bool encrypted;
  } cases[] = {
      {"FCREJ A 0000003", true, xc::Edition::kXcrypto, true},
      {"FCREJ A 0000001 resto", true, xc::Edition::kXcrypto, true},
      {"FCDOJ A 0000002", true, xc::Edition::kXcrypto, true},
      {"FCDOJ A    4", true, xc::Edition::kXcrypto, true},
      {"FCREJ A 0000003", false, xc::Edition::kXcrypto, false},
      {"FCREJ A 0000002", true, xc::Edition::kXcrypto, false},
      {"FCDOJ A 0000001", true, xc::Edition::kXcrypto, false},
      {"FCREX A 0000003", true, xc::Edition::kXcrypto, false},
      {"FCREJ A 0000003", true, xc::Edition::kXcrypto5, false},
  };
  const std::string plain = "<Compl_Fiscal_Data><RUCEmisor>214563210012</RUCEmisor></Compl_Fiscal_Data>";
  for (const auto& c : cases) {
    std::filesystem::remove(scratch.file("dgiprueba.pem"));
    if (c.dgiCertificate) addDgiCertificate();
    xc::selectEdition(c.edition);
    std::string doc = sampleCfe(3, "<InfoAdicionalDoc>" + c.info + "</InfoAdicionalDoc>" + plain);
    std::string out = xc::xCryptoSign(1, doc, "CFE", 0);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.find("<EncryptedData ") != std::string::npos, c.encrypted) << c.info;
    EXPECT_EQ(out.find(plain) == std::string::npos, c.encrypted) << c.info;
    // The digest covers the text as signed, encrypted or not.
    EXPECT_EQ(xc::getvalue(xc::gettoken(out, "DigestValue", 1)), xctest::sha1Base64(xctest::withoutSignature(out)));
    EXPECT_TRUE(xctest::signatureVerifies(out, pki.company.pem));
    if (c.encrypted) {
      // The element as it stood before the encryption went to the intermediate file.
      std::string intermediate = xc::readstringfromfile(scratch.file("interfaz/intermedio.xml"));
      EXPECT_NE(intermediate.find(plain), std::string::npos);
      EXPECT_EQ(intermediate.rfind(kFixedTag, 0), 0u);
    }
  }
}

// No element text aborts: one without an end tag after its own start tag,
// also when the test encryption takes the only one, gives no signed text.
TEST_F(CfeSignatureTest, ElementWithoutEndTagGivesEmptyText) {
  addDgiCertificate();
  struct Case {
    int mode;
    std::string text;
    std::string tag;
  } cases[] = {
      {2, "x</CFE>", "CFE"},
      {2, "</CFE>", "CFE"},
      {2, "<CFE a=\"</CFE>\">x", "CFE"},
      {2, "<CFE><X>", "CFE"},
      {2, "<CFE>x</CFE>", ""},
      {1, "<Compl_Fiscal_Data><InfoAdicionalDoc>FCREJ A 0000003</InfoAdicionalDoc></Compl_Fiscal_Data>",
       "Compl_Fiscal_Data"},
      {2, "<Compl_Fiscal_Data><InfoAdicionalDoc>FCREJ A 0000003</InfoAdicionalDoc></Compl_Fiscal_Data>",
       "Compl_Fiscal_Data"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(xc::xCryptoSign(c.mode, c.text, c.tag, 0), "") << c.mode << " " << c.text;
    EXPECT_FALSE(xc::lastSigningError().empty()) << c.text;
  }
  EXPECT_NE(xc::lastSigningError().find("</Compl_Fiscal_Data>"), std::string::npos) << xc::lastSigningError();
  // A signing that succeeds clears the reason.
  EXPECT_FALSE(xc::xCryptoSign(2, "<CFE>x</CFE>", "CFE", 0).empty());
  EXPECT_EQ(xc::lastSigningError(), "");
}

// Without a usable private key nothing is signed, in any mode.
TEST_F(CfeSignatureTest, ContextWithoutKeyGivesEmptyText) {
  auto values = std::make_shared<xc::Credentials>();
  values->_notafter = xc::_xCryptoPub->_notafter();
  values->x509certificate = xc::_xCryptoPub->x509certificate();
  xc::replaceProcessContext(std::make_shared<xc::xCryptoUtils>(std::move(values)));
  for (int mode : {1, 2}) {
    EXPECT_EQ(xc::xCryptoSign(mode, sampleCfe(1), "CFE", 0), "") << mode;
    EXPECT_NE(xc::lastSigningError().find("private key"), std::string::npos) << xc::lastSigningError();
  }
  EXPECT_EQ(xc::_xCryptoPub->SignSoap("<a>1</a>", "sobre"), "");
  EXPECT_NE(xc::lastSigningError().find("private key"), std::string::npos);
  xc::xCrypClose();
  EXPECT_EQ(xc::xCryptoSign(1, sampleCfe(1), "CFE", 0), "");
  EXPECT_EQ(xc::lastSigningError(), "no crypto context is open");
}

// A key longer than 8192 bits signs correctly: the private operation's
// output is as long as the modulus. (Five primes keep its generation short.)
TEST_F(CfeSignatureTest, LongKeySignsAndVerifies) {
  const auto big = pki.make({.name = "grande", .rsaBits = 9216, .rsaPrimes = 5}, scratch.path());
  xc::xCrypClose();
  ASSERT_FALSE(xc::xCrypCreate(big.pem, big.password).empty());
  std::string out = xc::xCryptoSign(1, "<EnvioCFE>" + sampleCfe(1) + "</EnvioCFE>", "CFE", 0);
  ASSERT_FALSE(out.empty()) << xc::lastSigningError();
  EXPECT_EQ(xc::cnvBytesFromB64Str(xc::getvalue(xc::gettoken(out, "SignatureValue", 1))).size(), 9216u / 8);
  EXPECT_TRUE(xctest::signatureVerifies(xc::gettoken(out, "CFE", 1), big.pem));
  std::string log;
  EXPECT_TRUE(xctest::xmlsecVerify(xc::gettoken(out, "CFE", 1), "--trusted-pem " + big.caPem, &log)) << log;
  std::string envelope = xc::_xCryptoPub->SignSoap("<a>1</a>", "estado");
  ASSERT_FALSE(envelope.empty()) << xc::lastSigningError();
  EXPECT_TRUE(xctest::xmlsecVerify(envelope,
                                   "--id-attr:Id http://schemas.xmlsoap.org/soap/envelope/:Body --pubkey-cert-pem " +
                                       big.pem,
                                   &log))
      << log;
}

// An issuing CA whose name holds "&", "<" and ">": the signed CFE stays
// well-formed (the name is escaped in X509IssuerName only) and verifies.
TEST_F(CfeSignatureTest, IssuerNameIsEscaped) {
  const auto banco = pki.make({.name = "banco", .caOrganisation = "Banco A&B <Sur>"}, scratch.path());
  xc::xCrypClose();
  ASSERT_FALSE(xc::xCrypCreate(banco.pem, banco.password).empty());
  const std::string issuer = xc::_xCryptoPub->issuername();
  ASSERT_NE(issuer.find("Banco A&B \\<Sur\\>"), std::string::npos) << issuer;
  std::string out = xc::xCryptoSign(1, "<EnvioCFE>" + sampleCfe(1) + "</EnvioCFE>", "CFE", 0);
  ASSERT_FALSE(out.empty()) << xc::lastSigningError();
  std::string written = xc::getvalue(xc::gettoken(out, "X509IssuerName", 1));
  EXPECT_EQ(written, xc::replaceAll(xc::replaceAll(xc::replaceAll(issuer, "&", "&amp;"), "<", "&lt;"), ">", "&gt;"));
  const std::string cfe = xc::gettoken(out, "CFE", 1);
  EXPECT_EQ(xc::getvalue(xc::gettoken(cfe, "DigestValue", 1)), xctest::sha1Base64(xctest::withoutSignature(cfe)));
  EXPECT_TRUE(xctest::signatureVerifies(cfe, banco.pem));
  std::string log;
  EXPECT_TRUE(xctest::xmlsecVerify(cfe, "--trusted-pem " + banco.caPem, &log)) << log;
}

// A certification-test CFE with its encrypted fiscal data verifies with
// xmlsec1, and DGI can still open the encrypted data.
TEST_F(CfeSignatureTest, TestEncryptedCfeVerifiesAndDecrypts) {
  addDgiCertificate();
  const std::string plain = "<Compl_Fiscal_Data><RUCEmisor>214563210012</RUCEmisor></Compl_Fiscal_Data>";
  std::string doc = "<EnvioCFE>" + sampleCfe(3, "<InfoAdicionalDoc>FCREJ A 0000003</InfoAdicionalDoc>" + plain) +
                    "</EnvioCFE>";
  std::string out = xc::xCryptoSign(1, doc, "CFE", 0);
  ASSERT_NE(out.find("<EncryptedData "), std::string::npos);
  expectEveryCfeVerifies(out, 1);
  xctest::OpenedData opened = xctest::openEncryptedData(out, pki.dgi.keyPem, scratch.path());
  EXPECT_EQ(opened.transport.size(), 32u);
  EXPECT_EQ(opened.plain.substr(0, plain.size()), plain);
}

// Nested start tags: a start tag inside an element already taken is part of
// it, so the signed text is at most the input and one signature per element.
TEST_F(CfeSignatureTest, NestedStartTagsSignOnceEach) {
  std::string out = xc::xCryptoSign(1, "<E><CFE>a<CFE v=\"1\">b</CFE>c</CFE><CFE>d</CFE></E>", "CFE", 0);
  auto cfes = elementsOf(out, "CFE");
  EXPECT_EQ(elementsOf(out, "Signature").size(), 2u);
  EXPECT_EQ(out.rfind("<E>" + kFixedTag + ">a<CFE v=\"1\">b<Signature ", 0), 0u) << out;
  EXPECT_NE(out.find("</Signature></CFE>" + kFixedTag + ">d<Signature "), std::string::npos);

  // n start tags and one end tag: one element, one signature.
  const size_t n = 20000;
  std::string doc;
  for (size_t i = 0; i < n; ++i) doc += "<CFE>";
  doc += "</CFE>";
  std::string signature = xctest::elementsOf(xc::xCryptoSign(1, "<CFE>x</CFE>", "CFE", 0), "Signature").at(0);
  out = xc::xCryptoSign(1, doc, "CFE", 0);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(elementsOf(out, "Signature").size(), 1u);
  EXPECT_LE(out.size(), doc.size() + kFixedTag.size() + signature.size() + 16);
}

// An exception thrown under a signing call (here by the message sink and by
// the password rule, both the application's) is a failure result, not an abort.
TEST_F(CfeSignatureTest, ExceptionsBecomeFailureResults) {
  auto throwing = [](std::string_view) { throw std::runtime_error("sink failed"); };
  {
    xctest::EnvironmentGuard throwingSink(xc::platform::defaultEnvironment()->withMessageBoxSink(throwing));
    xctest::FixedClock clock(pki.company.notAfter);
    EXPECT_EQ(xc::xCryptoSign(1, sampleCfe(1), "CFE", 0), "");
    EXPECT_EQ(xc::lastSigningError(), "sink failed");
  }
  xc::xCrypClose();
  xctest::EnvironmentGuard throwingRule(xc::platform::defaultEnvironment()->withPasswordRule(
      xc::makePasswordRule([](std::string_view) -> xc::SecretText { throw std::length_error("rule"); })));
  EXPECT_EQ(xc::xCrypCreate(scratch.file("empresa.pem"), pki.company.password), "");
  EXPECT_FALSE(xc::_xCryptoPub);
}


// --- The composing steps, against fixed bytes ----------------------------------

TEST(CfeComposition, CleaningOfEachEdition) {
  struct Case {
    std::string in;
    bool replacesLetters;
    std::string want;
  } cases[] = {
      {"a\tb\rc'd^e`f\xB4g&h\ni", false, "abcdefgh\ni"},
      {"\xD1\xF1\xE0\xE1\xC0\xC1\xE8\xE9\xEA\xC8\xC9\xEC\xED\xCC\xCD\xF2\xF3\xD2\xD3\xF9\xFA\xFC\xD9\xDA", true,
       "NnaaAAeeeEEiiIIooOOuuuUU"},
      {"\xD1\xDC\xCA\xE2\xE7\xFF\x80-", false, "\xD1\xDC\xCA\xE2\xE7\xFF\x80-"},
      {"\xD1\xDC\xCA\xE2\xE7\xFF\x80-", true, "N-"},
      {"x&amp;y 'q'", true, "xamp;y q"},
  };
  for (const auto& c : cases) {
    std::string text = c.in;
    xc::cleanForSigning(text, c.replacesLetters);
    EXPECT_EQ(text, c.want) << c.in;
  }
}

TEST(CfeComposition, DeclarationNamesUtf8) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>"},
      {"<?xml version='1.0' encoding = 'windows-1252'?>", "<?xml version='1.0' encoding = 'UTF-8'?>"},
      {"<?xml version=\"1.0\" encoding=\"UTF-16\"?>", "<?xml version=\"1.0\" encoding=\"UTF-16\"?>"},
      {"<?xml version=\"1.0\"?><a encoding=\"latin1\"/>", "<?xml version=\"1.0\"?><a encoding=\"latin1\"/>"},
      {"<a/><?xml encoding=\"latin1\"?>", "<a/><?xml encoding=\"latin1\"?>"},
  };
  for (const auto& c : cases) {
    std::string text = c.in;
    xc::declareUtf8(text);
    EXPECT_EQ(text, c.want) << c.in;
  }
}

TEST(CfeComposition, ElementsToSignRunFromEachStartTagToItsEndTagBetweenPrefixAndSuffix) {
  struct Span {
    size_t begin, end;
    bool operator==(const Span&) const = default;
  };
  struct Case {
    std::string document;
    bool found;
    size_t prefixEnd, suffixBegin;
    std::vector<Span> elements;
  } cases[] = {
      {"<E><CFE v=\"1\">a</CFE>\n<CFE>b</CFE></E>", true, 3, 34, {{3, 21}, {22, 34}}},
      {"<CFE><CFE>x</CFE></CFE>", true, 0, 23, {{0, 17}}},  // the inner start tag is the first element's
      {"<E></CFE><CFE x>", true, 9, 9, {}},                 // no start tag before an end tag
      {"<E><CFEX>y</CFEX></E>", false, 0, 0, {}},
      {"<CFE>open", false, 0, 0, {}},
  };
  for (const auto& c : cases) {
    const std::optional<xc::SignedElements> got = xc::findSignedElements(c.document, "CFE");
    ASSERT_EQ(got.has_value(), c.found) << c.document;
    if (!got) continue;
    EXPECT_EQ(got->prefixEnd, c.prefixEnd) << c.document;
    EXPECT_EQ(got->suffixBegin, c.suffixBegin) << c.document;
    std::vector<Span> spans;
    for (const auto& e : got->elements) spans.push_back({e.begin, e.end});
    EXPECT_EQ(spans, c.elements) << c.document;
  }
}

TEST(CfeComposition, FixedStartTagSignedInfoAndSignature) {
  std::string tag = "x";
  xc::appendFixedStartTag(tag, "CFE", "urn:cfe", true);
  xc::appendFixedStartTag(tag, "Rep", "urn:cfe", false);
  EXPECT_EQ(tag,
            "x<CFE xmlns=\"urn:cfe\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
            "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" version=\"1.0\">"
            "<Rep xmlns=\"urn:cfe\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
            "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">");

  const std::string signedInfo = xc::composeCfeSignedInfo("DIGEST=", *xc::findSignatureAlgorithm("rsa-sha1"));
  EXPECT_EQ(signedInfo,
            "<SignedInfo xmlns=\"http://www.w3.org/2000/09/xmldsig#\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
            "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><CanonicalizationMethod "
            "Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"></CanonicalizationMethod>"
            "<SignatureMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"></SignatureMethod>"
            "<Reference URI=\"\"><Transforms><Transform "
            "Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"></Transform></Transforms>"
            "<DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"></DigestMethod>"
            "<DigestValue>DIGEST=</DigestValue></Reference></SignedInfo>");
  EXPECT_EQ(xc::composeCfeSignedInfo("D=", *xc::findSignatureAlgorithm("rsa-sha256")),
            "<SignedInfo xmlns=\"http://www.w3.org/2000/09/xmldsig#\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
            "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><CanonicalizationMethod "
            "Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"></CanonicalizationMethod>"
            "<SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"></SignatureMethod>"
            "<Reference URI=\"\"><Transforms><Transform "
            "Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"></Transform></Transforms>"
            "<DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"></DigestMethod>"
            "<DigestValue>D=</DigestValue></Reference></SignedInfo>");

  EXPECT_EQ(xc::composeCfeSignature({.signedInfo = "<SignedInfo/>",
                                     .signatureValue = "VALUE",
                                     .issuerName = "CN=A&B \\<Sur\\>,C=UY",
                                     .serialNumber = "123",
                                     .certificate = "CERT"}),
            "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo/>"
            "<SignatureValue>VALUE</SignatureValue><KeyInfo><X509Data><X509IssuerSerial>"
            "<X509IssuerName>CN=A&amp;B \\&lt;Sur\\&gt;,C=UY</X509IssuerName>"
            "<X509SerialNumber>123</X509SerialNumber></X509IssuerSerial>"
            "<X509Certificate>CERT</X509Certificate></X509Data></KeyInfo></Signature>");
}

}  // namespace

// The document is converted to UTF-8, so a declaration that named a Latin
// encoding names UTF-8 afterwards: a verifier reading the declared encoding
// then sees the bytes that were digested. Other declarations stay as written.
TEST_F(CfeSignatureTest, LatinDeclarationBecomesUtf8) {
  const struct {
    std::string declaration, want;
  } cases[] = {
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"},
      {"<?xml version=\"1.0\" encoding = \"windows-1252\" standalone=\"yes\"?>",
       "<?xml version=\"1.0\" encoding = \"UTF-8\" standalone=\"yes\"?>"},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"},
      {"<?xml version=\"1.0\"?>", "<?xml version=\"1.0\"?>"},
      {"<?xml version=\"1.0\" encoding=\"US-ASCII\"?>", "<?xml version=\"1.0\" encoding=\"US-ASCII\"?>"},
      {"<?xml version=\"1.0\" encoding=\"latin1", "<?xml version=\"1.0\" encoding=\"latin1"},  // no declaration end
  };
  for (const auto& c : cases) {
    std::string out = xc::xCryptoSign(1, c.declaration + "\n" + sampleCfe(1), "CFE", 0);
    ASSERT_FALSE(out.empty()) << c.declaration;
    EXPECT_EQ(out.substr(0, c.want.size() + 1), c.want + "\n") << c.declaration;
  }
  std::string out = xc::xCryptoSign(1, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n" + sampleCfe(1), "CFE", 0);
  std::string log;
  EXPECT_TRUE(xctest::xmlsecVerify(out, trustCa(), &log)) << log;
}

// The canonical signer signs what the application composes byte for byte as
// xCryptoSign does; an element written in another form is signed in its
// canonical form, which xmlsec1 then verifies (xCryptoSign's own signature of
// it, over the bytes as written, no verifier accepts).
TEST_F(CfeSignatureTest, CanonicalSignerKeepsComposedBytes) {
  const std::string three = "<EnvioCFE>\n" + sampleCfe(1) + "\n" + sampleCfe(2) + "\n<Otro/>\n" + sampleCfe(3) + "\n</EnvioCFE>";
  const struct {
    xc::Edition edition;
    int mode;
    std::string document;
  } same[] = {
      {xc::Edition::kXcrypto, 1, sampleCfe(1)},
      {xc::Edition::kXcrypto, 1, three},
      {xc::Edition::kXcrypto, 1, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n" + sampleCfe(1, "<X>a\tb\r\nc'd&amp;</X>")},
      {xc::Edition::kXcrypto5, 1, "<EnvioCFE>" + sampleCfe(1, "<Nota>\xDC\xC7\xE2 \xD1\xF1</Nota>") + "</EnvioCFE>"},
      {xc::Edition::kXcrypto, 2, "<CFE version=\"1.0\"><X>a\r\nb\t\xD1<Y/></X></CFE>"},  // mode 2: as given
  };
  for (const auto& c : same) {
    xctest::EnvironmentGuard edition(xc::platform::defaultEnvironment()->withEdition(c.edition));
    const std::string composed = xc::xCryptoSign(c.mode, c.document, "CFE", 0);
    ASSERT_FALSE(composed.empty());
    EXPECT_EQ(xc::xCryptoSignCanonical(c.mode, c.document, "CFE", 0), composed) << c.document;
  }
  const struct {
    std::string extra, canonical;
  } changed[] = {
      {"<Extra/>", "<Extra></Extra>"},
      {"<Extra b=\"2\"  a=\"1\"/>", "<Extra a=\"1\" b=\"2\"></Extra>"},
      {"<Extra>a > b</Extra>", "<Extra>a &gt; b</Extra>"},
      {"<Extra><!-- nota -->x</Extra>", "<Extra>x</Extra>"},
      {"<Extra><![CDATA[<b>]]></Extra>", "<Extra>&lt;b&gt;</Extra>"},
  };
  for (const auto& c : changed) {
    const std::string doc = sampleCfe(1, c.extra);
    const std::string out = xc::xCryptoSignCanonical(1, doc, "CFE", 0);
    EXPECT_NE(out.find(c.canonical), std::string::npos) << out;
    expectEveryCfeVerifies(out, 1);
    std::string log;
    EXPECT_FALSE(xctest::xmlsecVerify(xc::xCryptoSign(1, doc, "CFE", 0), trustCa(), &log)) << c.extra;
  }
  // Each written in another form is signed as its canonical form is, which
  // the canonical signer passes through unread; several CFEs of one document
  // each take their own path. (The cleaning before signing drops an "&", so
  // a canonical text with a reference is not written as input here.)
  for (const auto& c : changed) {
    if (c.canonical.find('&') != std::string::npos) continue;
    const std::string other = sampleCfe(1, c.extra) + "\n" + sampleCfe(2) + "\n" + sampleCfe(3, c.extra);
    const std::string canonical = sampleCfe(1, c.canonical) + "\n" + sampleCfe(2) + "\n" + sampleCfe(3, c.canonical);
    const std::string signedOther = xc::xCryptoSignCanonical(1, "<EnvioCFE>" + other + "</EnvioCFE>", "CFE", 0);
    ASSERT_FALSE(signedOther.empty()) << c.extra;
    EXPECT_TRUE(signedOther == xc::xCryptoSignCanonical(1, "<EnvioCFE>" + canonical + "</EnvioCFE>", "CFE", 0)) << c.extra;
  }
  // Not XML on its own: no signed text, and why.
  EXPECT_EQ(xc::xCryptoSignCanonical(1, "<E xmlns:p=\"urn:p\"><CFE><p:X/></CFE></E>", "CFE", 0), "");
  EXPECT_EQ(xc::lastSigningError(),
            "the element CFE cannot be signed in canonical form: a namespace prefix is not declared (line 1: Namespace prefix p on X "
            "is not defined)");
  EXPECT_EQ(xc::xCryptoSignCanonical(1, "<CFE><a></b></CFE>", "CFE", 0), "");
  EXPECT_EQ(xc::lastSigningError().rfind("the element CFE cannot be signed in canonical form: not well-formed XML (line 1: ", 0), 0u)
      << xc::lastSigningError();
  EXPECT_TRUE(messages.boxes.empty());
}

// The crypto context: opening, reuse, switching, closing, xmakecert and the
// public key as XML, with every message the user can see.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/text.h"
#include "capture.h"
#include "environment_guard.h"
#include "pki/convert.h"
#include "pki/elements.h"
#include "pki/key_password.h"
#include "pki/toolkit.h"
#include "platform/files.h"
#include "signing/context.h"
#include "test_pki.h"

namespace {

using xctest::MessageCapture;
using xctest::ScratchDir;
using xctest::TestPki;
namespace fs = std::filesystem;

const std::string kExpired = "Este Certificado caduc\xF3 en ";
const std::string kNotYet = "Este Certificado reci\xE9n ser\xE1 v\xE1lido a partir de ";
const std::string kBadPassword = "No es v\xE1lida la contrase\xF1" "a";

class ContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    xc::decpki();
    xc::xCrypClose();
  }
  void TearDown() override { xc::xCrypClose(); }

  // A copy of a test certificate with its key file, under the given base name
  // in the scratch folder.
  std::string place(const xctest::TestCert& cert, const std::string& base) {
    fs::copy_file(cert.pem, scratch.file(base + ".pem"), fs::copy_options::overwrite_existing);
    fs::copy_file(cert.pfx, scratch.file(base + ".pfx"), fs::copy_options::overwrite_existing);
    return scratch.file(base + ".pem");
  }

  const TestPki& pki = TestPki::get();
  ScratchDir scratch;
  MessageCapture messages;
  xctest::EnvironmentGuard environment;  // the built-in password rule, settings and clock
};

TEST_F(ContextTest, OpensFromPemAndPfx) {
  std::string pem = place(pki.company, "empresa");
  std::string cert = xc::xCrypCreate(pem, pki.company.password);
  ASSERT_FALSE(cert.empty());
  EXPECT_TRUE(messages.boxes.empty());
  ASSERT_TRUE(xc::_xCryptoPub);
  const auto& ctx = *xc::_xCryptoPub;
  EXPECT_EQ(cert, ctx.x509certificate());
  EXPECT_EQ(cert.find('\n'), std::string::npos);
  EXPECT_EQ(ctx._rut(), "RUC214563210012");
  EXPECT_EQ(ctx._base(), xc::lower(scratch.file("empresa")));
  EXPECT_EQ(ctx.privkfile(), scratch.file("empresa.pfx"));
  EXPECT_EQ(ctx._notafter(), xc::isoTimestamp(pki.company.notAfter));
  EXPECT_FALSE(ctx.issuerserial().empty());
  EXPECT_EQ(ctx.issuerserial().find_first_not_of("0123456789"), std::string::npos);
  // RFC 4514 order (most specific first) and UTF-8 for the signature's issuer element.
  EXPECT_EQ(ctx.issuername(), "CN=CA de Prueba \xC3\x91\xC3\xBA,O=Autoridad de Prueba,C=UY");
  EXPECT_FALSE(ctx.publickey().empty());
  ASSERT_NE(ctx.signingKey(), nullptr);
  EXPECT_EQ(ctx.signingKey()->bytes(), 256);

  // The DER of the certificate text is the certificate itself.
  std::string der = xc::cnvBytesFromB64Str(cert);
  std::string out;
  xctest::writeText(scratch.file("c.der"), der);
  EXPECT_EQ(xctest::run("openssl x509 -inform DER -in " + scratch.file("c.der") + " -noout -subject -nameopt RFC2253", &out), 0);
  EXPECT_NE(out.find("serialNumber=RUC214563210012"), std::string::npos) << out;
}

TEST_F(ContextTest, OpensLegacyPkcs12) {
  std::string pem = place(pki.legacy, "legado");
  EXPECT_FALSE(xc::xCrypCreate(pem, pki.legacy.password).empty()) << (messages.boxes.empty() ? "" : messages.boxes[0]);
}

TEST_F(ContextTest, ValidityEndEqualToNowIsAccepted) {
  std::string pem = place(pki.company, "empresa");
  xctest::FixedClock clock(pki.company.notAfter);
  EXPECT_FALSE(xc::xCrypCreate(pem, pki.company.password).empty());
  EXPECT_TRUE(messages.boxes.empty());
  xc::xCrypClose();
  clock.set(pki.company.notAfter + 1);
  EXPECT_TRUE(xc::xCrypCreate(pem, pki.company.password).empty());
  ASSERT_EQ(messages.boxes.size(), 1u);
  EXPECT_EQ(messages.boxes[0], kExpired + xc::isoTimestamp(pki.company.notAfter));
  EXPECT_FALSE(xc::_xCryptoPub);
}

// Every failure of FindCertificate: its message and no context afterwards.
TEST_F(ContextTest, FailuresGiveTheirMessages) {
  std::string good = place(pki.company, "empresa");
  std::string expired = place(pki.expired, "vencido");
  std::string future = place(pki.future, "futuro");
  std::string ec = place(pki.ecCert, "curva");
  fs::copy_file(pki.company.pem, scratch.file("solo.pem"));  // no key file beside it
  fs::copy_file(pki.company.pem, scratch.file("empresa.crt"));
  xctest::writeText(scratch.file("vacio.pem"), "");
  xctest::writeText(scratch.file("basura.pem"), "-----BEGIN CERTIFICATE-----\nno es base64\n-----END CERTIFICATE-----\n");
  std::string pemText = xc::readstringfromfile(pki.company.pem);
  xctest::writeText(scratch.file("corto.pem"), pemText.substr(0, pemText.size() / 2));
  xctest::writeText(scratch.file("danado.pfx"), "not a PKCS#12 file");
  fs::copy_file(pki.company.pem, scratch.file("danado.pem"));

  struct Case {
    std::string file;
    std::string password;
    std::string message;
  } cases[] = {
      {scratch.file("falta.pem"), "x", "No pudo leerse el Archivo de Certificado '" + scratch.file("falta.pem") + "'"},
      {scratch.file("vacio.pem"), "x", "No pudo leerse el Archivo de Certificado '" + scratch.file("vacio.pem") + "'"},
      {scratch.file("basura.pem"), "x", "No pudo leerse el Archivo de Certificado '" + scratch.file("basura.pem") + "'"},
      {scratch.file("corto.pem"), "x", "No pudo leerse el Archivo de Certificado '" + scratch.file("corto.pem") + "'"},
      {expired, pki.expired.password, kExpired + xc::isoTimestamp(pki.expired.notAfter)},
      {future, pki.future.password, kNotYet + xc::isoTimestamp(pki.future.notBefore)},
      {scratch.file("solo.pem"), pki.company.password,
       "No se encuentra Archivo de Clave Privada '" + scratch.file("solo.pfx") + "'"},
      {good, "wrong password", kBadPassword},
      {scratch.file("danado.pem"), pki.company.password, kBadPassword},
      {ec, pki.ecCert.password, kBadPassword},  // not an RSA key
      {scratch.file("empresa.crt"), pki.company.password, kBadPassword},  // not a ".pem" name: no key file
  };
  for (const auto& c : cases) {
    messages.clear();
    EXPECT_TRUE(xc::xCrypCreate(c.file, c.password).empty()) << c.file;
    ASSERT_EQ(messages.boxes.size(), 1u) << c.file;
    EXPECT_EQ(messages.boxes[0], c.message);
    EXPECT_FALSE(xc::_xCryptoPub) << c.file;
  }
}

TEST_F(ContextTest, SubjectWithoutRucGivesRuc) {
  std::string pem = place(pki.noRuc, "sinruc");
  EXPECT_FALSE(xc::xCrypCreate(pem, pki.noRuc.password).empty());
  ASSERT_TRUE(xc::_xCryptoPub);
  EXPECT_EQ(xc::_xCryptoPub->_rut(), "RUC");
}

TEST_F(ContextTest, SameBaseNameIsReusedWithoutReading) {
  std::string pem = place(pki.company, "Empresa");
  std::string cert = xc::xCrypCreate(pem, pki.company.password);
  ASSERT_FALSE(cert.empty());
  xc::xCryptoUtils* first = xc::_xCryptoPub.get();
  // Files gone, another letter case, blanks around, a wrong password, and the
  // certificate expired meanwhile: the loaded context answers.
  fs::remove(scratch.file("Empresa.pem"));
  fs::remove(scratch.file("Empresa.pfx"));
  xctest::FixedClock clock(pki.company.notAfter + 100);
  std::string other = "  " + scratch.file("EMPRESA.PEM") + "  ";
  EXPECT_EQ(xc::xCrypCreate(other, "wrong"), cert);
  EXPECT_EQ(xc::xCrypCreate(scratch.file("empresa"), ""), cert);
  EXPECT_EQ(xc::_xCryptoPub.get(), first);
  EXPECT_TRUE(messages.boxes.empty());
}

TEST_F(ContextTest, SwitchingToAFailingCertificateLeavesNone) {
  std::string good = place(pki.company, "empresa");
  std::string expired = place(pki.expired, "vencido");
  ASSERT_FALSE(xc::xCrypCreate(good, pki.company.password).empty());
  EXPECT_TRUE(xc::xCrypCreate(expired, pki.expired.password).empty());
  EXPECT_FALSE(xc::_xCryptoPub);
  // And switching to another good one replaces the context.
  std::string second = place(pki.noRuc, "segunda");
  ASSERT_FALSE(xc::xCrypCreate(good, pki.company.password).empty());
  ASSERT_FALSE(xc::xCrypCreate(second, pki.noRuc.password).empty());
  EXPECT_EQ(xc::_xCryptoPub->_rut(), "RUC");
}

TEST_F(ContextTest, CaseOfTheFileNameIsKeptForOpening) {
  // On a case-sensitive file system the file opened is the one named; the
  // base name is lower-cased.
  fs::create_directory(scratch.file("Certs"));
  fs::copy_file(pki.company.pem, scratch.file("Certs/Empresa.PEM"));
  fs::copy_file(pki.company.pfx, scratch.file("Certs/Empresa.PFX"));
  EXPECT_FALSE(xc::xCrypCreate(scratch.file("Certs/Empresa.PEM"), pki.company.password).empty())
      << (messages.boxes.empty() ? "" : messages.boxes[0]);
  ASSERT_TRUE(xc::_xCryptoPub);
  EXPECT_EQ(xc::_xCryptoPub->_base(), xc::lower(scratch.file("Certs/Empresa")));
  EXPECT_EQ(xc::_xCryptoPub->privkfile(), scratch.file("Certs/Empresa.PFX"));
}

TEST_F(ContextTest, EmptyPasswordOpensKeyFileWithTheBaseName) {
  // A PKCS#12 file protected with its own base name (the path, lower-cased, without ".pem").
  std::string base = xc::lower(scratch.file("clave"));
  pki.make({.name = "clave", .password = base}, scratch.path());
  // The password rule is not applied to the base name: a rule that changes
  // every password changes nothing here.
  {
    xctest::EnvironmentGuard appending(xc::platform::defaultEnvironment()->withPasswordRule(
        xc::makePasswordRule([](std::string_view p) { return xc::SecretText(std::string(p) + "!"); })));
    EXPECT_FALSE(xc::xCrypCreate(scratch.file("clave.pem"), "").empty())
        << (messages.boxes.empty() ? "" : messages.boxes[0]);
    ASSERT_TRUE(xc::_xCryptoPub);
    // With the rule in force the base name given as the password does not open
    // it; without the rule it does, as the empty password did.
    xc::xCrypClose();
    EXPECT_TRUE(xc::xCrypCreate(scratch.file("clave.pem"), base).empty());
  }
  EXPECT_FALSE(xc::xCrypCreate(scratch.file("clave.pem"), base).empty());
  EXPECT_EQ(messages.boxes, std::vector<std::string>{kBadPassword});
}

TEST_F(ContextTest, PasswordGoesThroughTheReplaceableRule) {
  std::string pem = place(pki.company, "empresa");
  xctest::EnvironmentGuard appending(xc::platform::defaultEnvironment()->withPasswordRule(
      xc::makePasswordRule([](std::string_view p) { return xc::SecretText(std::string(p) + ".2026"); })));
  EXPECT_FALSE(xc::xCrypCreate(pem, "Clave").empty());  // "Clave" -> "Clave.2026"
}

TEST_F(ContextTest, CloseAndByeEndTheContext) {
  EXPECT_EQ(xc::xCrypClose(), 0);  // no context: nothing else happens
  std::string pem = place(pki.company, "empresa");
  ASSERT_FALSE(xc::xCrypCreate(pem, pki.company.password).empty());
  EXPECT_EQ(xc::xCrypClose(), 0);
  EXPECT_FALSE(xc::_xCryptoPub);
  // Reading again after a close: the files are needed again.
  fs::remove(scratch.file("empresa.pfx"));
  EXPECT_TRUE(xc::xCrypCreate(pem, pki.company.password).empty());
  ASSERT_EQ(messages.boxes.size(), 1u);
  EXPECT_EQ(messages.boxes[0].rfind("No se encuentra Archivo de Clave Privada '", 0), 0u);
  place(pki.company, "empresa");
  ASSERT_FALSE(xc::xCrypCreate(pem, pki.company.password).empty());
  EXPECT_EQ(xc::xBye(), 0);
  EXPECT_FALSE(xc::_xCryptoPub);
}

TEST_F(ContextTest, MakecertWritesDerAndPem) {
  fs::copy_file(pki.company.pfx, scratch.file("EMPRESA.PFX"));
  EXPECT_EQ(xc::xmakecert("  " + scratch.file("EMPRESA.PFX") + " ", pki.company.password), 0);
  std::string pem = xc::readstringfromfile(scratch.file("EMPRESA.pem"));
  EXPECT_EQ(pem.rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u);
  EXPECT_TRUE(xc::platform::fileExists(scratch.file("EMPRESA.cer")));
  // Lines of 64 characters, and the same certificate as the PKCS#12 file's.
  size_t firstLine = pem.find('\n') + 1;
  EXPECT_EQ(pem.find('\n', firstLine) - firstLine, 64u);
  std::string a, b;
  xctest::run("openssl x509 -in " + scratch.file("EMPRESA.pem") + " -noout -fingerprint", &a);
  xctest::run("openssl x509 -in " + pki.company.pem + " -noout -fingerprint", &b);
  EXPECT_EQ(a, b);
  EXPECT_FALSE(a.empty());

  // The written PEM opens a context with the PKCS#12 file beside it.
  EXPECT_FALSE(xc::xCrypCreate(scratch.file("EMPRESA.pem"), pki.company.password).empty());
}

TEST_F(ContextTest, MakecertWritesNothingWithoutTheFileOrPassword) {
  EXPECT_EQ(xc::xmakecert(scratch.file("falta"), "x"), -1);
  EXPECT_FALSE(xc::platform::fileExists(scratch.file("falta.cer")));
  EXPECT_FALSE(xc::platform::fileExists(scratch.file("falta.pem")));
  fs::copy_file(pki.company.pfx, scratch.file("empresa.pfx"));
  EXPECT_LE(xc::xmakecert(scratch.file("empresa"), "wrong"), 0);
  EXPECT_NE(xc::xmakecert(scratch.file("empresa"), "wrong"), -1);
  EXPECT_FALSE(xc::platform::fileExists(scratch.file("empresa.pem")));
  // The password is used as given: not trimmed.
  EXPECT_LE(xc::xmakecert(scratch.file("empresa"), " " + pki.company.password), 0);
  EXPECT_TRUE(messages.boxes.empty());
}

TEST_F(ContextTest, RsaKeyValueOfCertificate) {
  std::string xml = xc::GetRSAKeyValueFromCert(pki.company.pem);
  EXPECT_EQ(xml.rfind("<RSAKeyValue><Modulus>", 0), 0u);
  EXPECT_NE(xml.find("</Modulus><Exponent>AQAB</Exponent></RSAKeyValue>"), std::string::npos);
  EXPECT_EQ(xc::cnvBytesFromB64Str(xc::getvalue(xc::gettoken(xml, "Modulus", 1))).size(), 256u);

  EXPECT_TRUE(xc::GetRSAKeyValueFromCert(scratch.file("falta.pem")).empty());
  EXPECT_TRUE(xc::GetRSAKeyValueFromCert(pki.ecCert.pem).empty());
  ASSERT_EQ(messages.boxes.size(), 2u);
  EXPECT_EQ(messages.boxes[0], "Cannot read certificate file '" + scratch.file("falta.pem") + "'");
}

}  // namespace

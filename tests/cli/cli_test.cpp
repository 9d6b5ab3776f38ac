// The command-line tool: its commands, exit statuses, passwords and the
// UTF-8 terminal around the library's Latin-1 text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "capture.h"
#include "checkers.h"
#include "pki/convert.h"
#include "pki/elements.h"
#include "test_pki.h"

namespace {

using xctest::run;

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::copy_file(pki.company.pem, scratch.file("empresa.pem"));
    std::filesystem::copy_file(pki.company.pfx, scratch.file("empresa.pfx"));
    xctest::writeText(scratch.file("clave.txt"), pki.company.password + "\n");
  }
  // cli runs the tool in the scratch folder; standard error goes to err.txt.
  int cli(const std::string& args, std::string* out = nullptr) {
    return run(std::string(XCRYPTO_CLI) + " " + args + " 2>err.txt", out);
  }
  std::string err() { return xc::readstringfromfile(scratch.file("err.txt")); }

  const xctest::TestPki& pki = xctest::TestPki::get();
  xctest::ScratchDir scratch;
};

TEST_F(CliTest, ContextPrintsItsFields) {
  std::string out;
  ASSERT_EQ(cli("--cert empresa.pem --password-file clave.txt context", &out), 0) << err();
  EXPECT_NE(out.find("rut: RUC214563210018\n"), std::string::npos) << out;
  EXPECT_NE(out.find("notafter: " + xc::isoTimestamp(pki.company.notAfter) + "\n"), std::string::npos);
  EXPECT_NE(out.find("serial: "), std::string::npos);
  EXPECT_NE(out.find("issuer: CN=CA de Prueba \xC3\x91\xC3\xBA,O=Autoridad de Prueba,C=UY\n"), std::string::npos);

  // The password from a named variable; a wrong one: the message in UTF-8, exit 1.
  ::setenv("CLAVE_DEMO", pki.company.password.c_str(), 1);
  EXPECT_EQ(cli("--cert empresa.pem --password-env CLAVE_DEMO context", &out), 0) << err();
  ::setenv("CLAVE_DEMO", "otra", 1);
  EXPECT_EQ(cli("--cert empresa.pem --password-env CLAVE_DEMO context", &out), 1);
  EXPECT_EQ(err(), "xcrypto: No es v\xC3\xA1lida la contrase\xC3\xB1" "a\n");
  ::unsetenv("CLAVE_DEMO");
}

TEST_F(CliTest, UsageErrorsExitTwo) {
  for (std::string args : {"", "nada", "--password x context", "context extra", "--edition otra context",
                           "sign --mode 3", "makecert", "--cert"}) {
    EXPECT_EQ(cli(args), 2) << args;
  }
  EXPECT_EQ(cli("context"), 2);  // no certificate named
  std::string out;
  EXPECT_EQ(cli("--help", &out), 0);
  EXPECT_NE(out.find("makecert NAME"), std::string::npos);
  EXPECT_EQ(cli("sign --help", &out), 0);
  EXPECT_NE(out.find("--include-cert"), std::string::npos);
}

TEST_F(CliTest, MakecertPrintsItsResult) {
  std::filesystem::remove(scratch.file("empresa.pem"));
  std::string out;
  EXPECT_EQ(cli("--password-file clave.txt makecert empresa", &out), 0) << err();
  EXPECT_EQ(out, "0\n");
  EXPECT_TRUE(std::filesystem::exists(scratch.file("empresa.pem")));
  EXPECT_EQ(cli("--password-file clave.txt makecert falta", &out), 1);
  EXPECT_EQ(out, "-1\n");
}

TEST_F(CliTest, SignSoapAndTriple) {
  xctest::writeText(scratch.file("cfe.xml"), "<EnvioCFE>" + xctest::sampleCfe(5) + "</EnvioCFE>");
  std::string signedDoc;
  ASSERT_EQ(cli("--cert empresa.pem --password-file clave.txt sign cfe.xml", &signedDoc), 0) << err();
  auto cfes = xctest::elementsOf(signedDoc, "CFE");
  ASSERT_EQ(cfes.size(), 1u);
  std::string log;
  EXPECT_TRUE(xctest::xmlsecVerify(cfes[0], "--trusted-pem " + pki.caPem, &log)) << log;

  // Standard input, and the xcrypto5 edition's cleaning.
  std::string five;
  ASSERT_EQ(cli("--edition xcrypto5 --cert empresa.pem --password-file clave.txt sign < cfe.xml", &five), 0);
  EXPECT_NE(five.find("Empresa Nandu S.A."), std::string::npos);

  xctest::writeText(scratch.file("firmado.xml"), signedDoc);
  std::string envelope;
  ASSERT_EQ(cli("--cert empresa.pem --password-file clave.txt soap SOBRE firmado.xml", &envelope), 0) << err();
  EXPECT_TRUE(xctest::xmlsecVerify(xc::ConvertUTF8(envelope),
                                   "--id-attr:Id http://schemas.xmlsoap.org/soap/envelope/:Body --pubkey-cert-pem " +
                                       pki.company.pem,
                                   &log))
      << log;
  EXPECT_EQ(cli("--cert empresa.pem --password-file clave.txt soap nada firmado.xml"), 1);

  xctest::writeText(scratch.file("datos.xml"), "<CFE><Compl_Fiscal_Data>1</Compl_Fiscal_Data></CFE>");
  std::string out;
  EXPECT_EQ(cli("triple datos.xml", &out), 1);  // no dgiprueba.pem: nothing out, and why
  EXPECT_EQ(out, "");
  EXPECT_EQ(err(), "xcrypto: triple: no dgiprueba.pem (DGI's test certificate) in the working directory\n");
  std::filesystem::copy_file(pki.dgi.pem, scratch.file("dgiprueba.pem"));
  EXPECT_EQ(cli("triple datos.xml", &out), 0);
  EXPECT_NE(out.find("<EncryptedData "), std::string::npos);
}

}  // namespace

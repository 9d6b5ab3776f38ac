// The exchange between companies by e-mail, both sides with the tool: the
// provider numbers, checks and sends its envelopes (deliver, one Idemisor
// counter per receiver); the buyer receives them from its Maildir and
// answers, rejecting one CFE commercially; the provider reads both answers
// from its own Maildir into the state of each envelope and CFE it sent.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "documents/adenda.h"
#include "loopback_smtp.h"
#include "receive_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace xctest;

class ExchangeMailTest : public ReceiveTest {
 protected:
  void SetUp() override {
    if (xc::test::LoopbackSmtp::pythonWithAiosmtpd().empty())
      GTEST_SKIP() << "python3 with aiosmtpd (Debian's python3-aiosmtpd) is not installed";
    ReceiveTest::SetUp();
    writeText(scratch.file("clave-comprador.txt"), pki.company.password + "\n");
    writeText(scratch.file("clave-proveedor.txt"), pki.other.password + "\n");
    buyerMail = std::make_unique<xc::test::LoopbackSmtp>(scratch.file("buyer-mail"));
    providerMail = std::make_unique<xc::test::LoopbackSmtp>(scratch.file("provider-mail"));
    ASSERT_TRUE(buyerMail->started() && providerMail->started());
    for (const char* dir : {"answers", "sent"}) fs::create_directories(scratch.file(dir));
  }
  // as runs the tool as one company: its certificate, store and mail server.
  int as(bool provider, const std::string& args, std::string* out = nullptr) {
    const auto& cert = provider ? pki.other : pki.company;
    const auto& smtp = provider ? *buyerMail : *providerMail;  // each writes to the other's server
    return run("cd " + scratch.path() + " && XCRYPTO_STORE=sqlite:" + scratch.file(provider ? "p.db" : "b.db") +
                   " XCRYPTO_SCHEMA_DIR=" + dgiSchemas() + " XCRYPTO_CA_FILE=" + pki.caPem +
                   " XCRYPTO_SMTP_URL=" + smtp.url() + " XCRYPTO_SMTP_TLS=none XCRYPTO_MAIL_FROM=" +
                   (provider ? "fe@proveedor.com.uy" : "compras@empresa.com.uy") + " " + XCRYPTO_CLI + " --cert " +
                   cert.pem + " --password-file " + (provider ? "clave-proveedor.txt " : "clave-comprador.txt ") +
                   args + " 2>" + scratch.file("err.txt"),
               out);
  }
  std::string err() { return xc::readstringfromfile(scratch.file("err.txt")); }
  // adenda writes the envelope adenda makes for the provider's e-Factura A `nro`.
  std::string adenda(int nro) {
    const std::string signedCfe = xc::xCryptoSignCanonical(
        *provider, 1, "<EnvioCFE xmlns=\"http://cfe.dgi.gub.uy\">" + xc::ConvertLatin1(eFactura(nro)) + "</EnvioCFE>",
        "CFE", 1);
    EXPECT_FALSE(signedCfe.empty()) << xc::lastSigningError();
    const std::string file = scratch.file("E111A" + std::to_string(nro) + ".xml");
    writeText(file, signedCfe);
    const xc::AdendaOutcome written = xc::writeAdenda(file, "Entrega en dep\xF3sito", "");
    EXPECT_EQ(written.status, xc::AdendaStatus::kWritten) << written.reason;
    return written.path;
  }
  std::unique_ptr<xc::test::LoopbackSmtp> buyerMail, providerMail;
};

TEST_F(ExchangeMailTest, TheProviderSendsTheBuyerAnswersAndTheProviderReadsBothAnswers) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  const std::string first = adenda(301), second = adenda(302);
  std::string out;
  ASSERT_EQ(as(true, "deliver " + std::string(kOurRuc) + " --to compras@empresa.com.uy --output-dir sent " + first + " " +
                         second,
               &out),
            0)
      << err();
  EXPECT_NE(out.find(": envelope 1 of 217777770013 to 214563210012 (Sob_217777770013_"), std::string::npos) << out;
  EXPECT_NE(out.find(": envelope 2 of 217777770013 to 214563210012 (Sob_217777770013_"), std::string::npos) << out;
  EXPECT_NE(out.find("_2.xml, 1 CFEs) sent to compras@empresa.com.uy\n"), std::string::npos) << out;
  // What left is valid against DGI's schema, its Idemisor and Fecha filled.
  for (const auto& e : fs::directory_iterator(scratch.file("sent"))) {
    std::string log;
    EXPECT_EQ(run("xmllint --noout --nonet --schema " + dgiSchemas() + "/EnvioCFE_entreEmpresas.xsd " +
                      e.path().string() + " 2>&1",
                  &log),
              0)
        << log;
  }
  ASSERT_EQ(as(true, "received --sent", &out), 0) << err();
  EXPECT_NE(out.find("214563210012 2 Sob_217777770013_"), std::string::npos) << out;
  EXPECT_NE(out.find("_2.xml sent -\n  111 A 302 sent -\n"), std::string::npos) << out;

  // The buyer receives both from its Maildir, rejecting the e-Factura A 302 commercially.
  ASSERT_EQ(as(false, "receive --output-dir answers --reject 111:A:302=E21 --maildir buyer-mail", &out), 0) << err();
  EXPECT_NE(out.find("envelope 1 of 217777770013: received, 1 of 1 CFEs accepted"), std::string::npos) << out;
  EXPECT_NE(out.find("envelope 2 of 217777770013: received, 0 of 1 CFEs accepted; 111:A:302 E21"), std::string::npos)
      << out;
  std::string answers;
  for (const auto& e : fs::directory_iterator(scratch.file("answers"))) answers += " answers/" + e.path().filename().string();
  ASSERT_EQ(as(false, "mail send --to fe@proveedor.com.uy" + answers, &out), 0) << err();

  // The provider reads the four answers into the states of what it sent.
  ASSERT_EQ(as(true, "receive --maildir provider-mail", &out), 0) << err();
  SCOPED_TRACE(out);
  EXPECT_NE(out.find("ACKSobre of 214563210012 to our envelope 1: AS"), std::string::npos) << out;
  EXPECT_NE(out.find("ACKCFE of 214563210012 to our envelope 2: 0 of 1 CFEs accepted; 111:A:302 E21"), std::string::npos)
      << out;
  ASSERT_EQ(as(true, "received --sent --from 214563210012", &out), 0) << err();
  EXPECT_NE(out.find("_2.xml received AS\n  111 A 302 rejected BE E21\n"), std::string::npos) << out;
  EXPECT_NE(out.find("_1.xml received AS\n  111 A 301 accepted AE\n"), std::string::npos) << out;

  // The counter is the receiver's: the next envelope to it is the 3rd.
  ASSERT_EQ(as(true, "deliver " + std::string(kOurRuc) + " --to compras@empresa.com.uy " + adenda(303), &out), 0)
      << err();
  EXPECT_NE(out.find(": envelope 3 of 217777770013 to 214563210012"), std::string::npos) << out;
}

TEST_F(ExchangeMailTest, WhatItsReceiverWouldRefuseDoesNotLeave) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  std::string out;
  // Addressed to another company than the one named.
  EXPECT_EQ(as(true, "deliver 211111110011 --to compras@empresa.com.uy " + adenda(401), &out), 1);
  EXPECT_NE(err().find("the envelope is addressed to 214563210012, not to 211111110011"), std::string::npos) << err();
  // Signed by the buyer, not by the envelope's issuer: the receiver would answer S06/E04.
  const std::string signedByBuyer = xc::xCryptoSignCanonical(
      *receiver, 1, "<EnvioCFE xmlns=\"http://cfe.dgi.gub.uy\">" + xc::ConvertLatin1(eFactura(403)) + "</EnvioCFE>", "CFE", 1);
  writeText(scratch.file("E111A403.xml"), signedByBuyer);
  const xc::AdendaOutcome written = xc::writeAdenda(scratch.file("E111A403.xml"), "", "");
  ASSERT_EQ(written.status, xc::AdendaStatus::kWritten) << written.reason;
  EXPECT_EQ(as(true, "deliver " + std::string(kOurRuc) + " --to compras@empresa.com.uy " + written.path, &out), 1);
  EXPECT_NE(err().find("its receiver would refuse it"), std::string::npos) << err();
  EXPECT_EQ(as(true, "deliver 21456321 x.xml"), 2);
  EXPECT_EQ(as(true, "deliver " + std::string(kOurRuc)), 2);
  // Nothing left: no message reached the buyer's server.
  std::error_code ec;
  EXPECT_TRUE(!fs::exists(scratch.file("buyer-mail/new"), ec) || fs::is_empty(scratch.file("buyer-mail/new"), ec));
}

}  // namespace

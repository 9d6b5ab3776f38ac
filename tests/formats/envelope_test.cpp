// The envelope of CFEs: built from CFEs signed by the context, it validates
// against DGI's schema (ours and xmllint's) and keeps each CFE's signed bytes
// (xmlsec1 verifies them); CFEs DGI would refuse are refused before
// anything is written; the counter of envelope numbers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <regex>

#include "capture.h"
#include "checkers.h"
#include "dgi_material.h"
#include "documents/verify.h"
#include "formats/envelope.h"
#include "formats/validation.h"
#include "pki/convert.h"
#include "pki/elements.h"
#include "platform/files.h"
#include "signing/cfe_signature.h"
#include "signing/context.h"
#include "test_pki.h"

namespace {

using xc::formats::SignedDocument;

class EnvelopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    xc::decpki();
    context = xc::xCrypOpen(pki.company.pem, pki.company.password);
    ASSERT_TRUE(context);
  }
  // signedCfes signs a document of e-Tickets numbered from..to with the context.
  std::string signedCfes(int from, int to, const std::string& ruc = "214563210012") {
    std::string doc = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<Lote>";
    for (int n = from; n <= to; ++n) doc += xctest::eTicket(n, ruc) + "\n";
    doc += "</Lote>";
    const std::string out = xc::xCryptoSign(*context, 1, doc, "CFE", 0);
    EXPECT_FALSE(out.empty()) << xc::lastSigningError();
    return out;
  }
  // xmllintValid runs xmllint with DGI's envelope schema over the text.
  bool xmllintValid(const std::string& text, std::string* log) {
    const std::string file = scratch.file("envelope-" + std::to_string(++files) + ".xml");
    xctest::writeText(file, text);
    return xctest::run("xmllint --noout --nonet --schema " + xctest::dgiSchemas() + "/EnvioCFE.xsd " + file + " 2>&1",
                       log) == 0;
  }
  xc::formats::CollectOptions withSchemas() const { return {xctest::dgiSchemas()}; }

  const xctest::TestPki& pki = xctest::TestPki::get();
  xctest::ScratchDir scratch;
  xctest::MessageCapture messages;
  std::unique_ptr<xc::xCryptoUtils> context;
  int files = 0;
};

TEST_F(EnvelopeTest, AnEnvelopeOfSignedCfesValidatesAndKeepsTheirBytes) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  const std::string one = signedCfes(1, 1);
  const std::string three = signedCfes(2, 4);
  // The CFEs carry a TmstFirma an hour before now: the clock is set to now, on the minute.
  const std::time_t now = std::time(nullptr);
  const xctest::FixedClock clock(now - now % 60);
  const auto build = xc::formats::buildEnvelopes(*context, {{"uno.xml", one}, {"tres.xml", three}}, 42, scratch.path(),
                                                 withSchemas());
  ASSERT_TRUE(build.ok()) << (build.refusals.empty() ? "" : build.refusals[0]);
  ASSERT_EQ(build.envelopes.size(), 1u);
  const auto& envelope = build.envelopes[0];
  EXPECT_EQ(envelope.idemisor, 42u);
  EXPECT_EQ(envelope.cfeCount, 4u);
  EXPECT_EQ(envelope.fileName, "Sob_214563210012_42.xml");
  const std::string& text = envelope.text;

  // The Caratula DGI's schema asks for, from the context.
  const std::string caratula = xc::gettoken(text, "Caratula", 1);
  EXPECT_EQ(caratula.rfind("<Caratula version=\"1.0\"><RutReceptor>214844360018</RutReceptor><RUCEmisor>214563210012"
                           "</RUCEmisor><Idemisor>42</Idemisor>",
                           0),
            0u)
      << caratula;
  EXPECT_NE(caratula.find("<CantCFE>4</CantCFE>"), std::string::npos);
  EXPECT_TRUE(
      std::regex_search(caratula, std::regex("<Fecha>\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:00[-+]\\d\\d:\\d\\d</Fecha>")))
      << caratula;
  EXPECT_NE(caratula.find("<X509Certificate>" + context->x509certificate() + "</X509Certificate>"), std::string::npos);
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<EnvioCFE xmlns=\"http://cfe.dgi.gub.uy\" "
                       "version=\"1.0\">",
                       0),
            0u);

  // DGI's schema holds, by our validator and by xmllint.
  const auto v = xc::formats::validate(text, xctest::dgiSchemas());
  EXPECT_TRUE(v.ok()) << (v.errors.empty() ? v.reason : v.errors[0].path + ": " + v.errors[0].message);
  std::string log;
  EXPECT_TRUE(xmllintValid(text, &log)) << log;

  // Each CFE is the signed text, byte for byte, and xmlsec1 verifies it.
  std::vector<std::string> signedOnes = xctest::elementsOf(one, "CFE");
  for (const auto& cfe : xctest::elementsOf(three, "CFE")) signedOnes.push_back(cfe);
  const std::vector<std::string> enveloped = xctest::elementsOf(text, "CFE");
  ASSERT_EQ(enveloped.size(), 4u);
  for (size_t k = 0; k < enveloped.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(enveloped[k], signedOnes[k]);
    EXPECT_TRUE(xctest::xmlsecVerify(enveloped[k], "--trusted-pem " + pki.caPem, &log)) << log;
  }
  // The library's own verifier sees four good CFEs in the envelope.
  const auto checks = xc::verifyCfes(text, xc::VerifyOptions{});
  ASSERT_EQ(checks.size(), 4u);
  for (const auto& c : checks) EXPECT_TRUE(c.ok) << c.reason;
}

TEST_F(EnvelopeTest, MoreThan250CfesMakeSeveralEnvelopes) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  const std::string many = signedCfes(1, 251);
  const auto build = xc::formats::buildEnvelopes(*context, {{"lote.xml", many}}, std::nullopt, scratch.path());
  ASSERT_TRUE(build.ok()) << (build.refusals.empty() ? "" : build.refusals[0]);
  ASSERT_EQ(build.envelopes.size(), 2u);
  EXPECT_EQ(build.envelopes[0].idemisor, 1u);
  EXPECT_EQ(build.envelopes[0].cfeCount, 250u);
  EXPECT_EQ(build.envelopes[1].idemisor, 2u);
  EXPECT_EQ(build.envelopes[1].cfeCount, 1u);
  for (const auto& e : build.envelopes) {
    const auto v = xc::formats::validate(e.text, xctest::dgiSchemas());
    EXPECT_TRUE(v.ok()) << e.fileName << (v.errors.empty() ? v.reason : v.errors[0].message);
  }
  EXPECT_EQ(xc::readstringfromfile(scratch.file("_dgiidemisor.txt")), "2\n");
  EXPECT_NE(build.envelopes[1].text.find("<Nro>251</Nro>"), std::string::npos);
}

// CFEs of ISO-8859-1 documents (signed as given, in ASCII here, by a
// certificate of an ASCII issuer) travel in an envelope that declares
// ISO-8859-1, like DGI's example.
TEST_F(EnvelopeTest, Latin1DocumentsMakeALatin1Envelope) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  const auto ascii = pki.make({.name = "ascii", .caOrganisation = "Autoridad de Prueba ASCII"}, scratch.path());
  context = xc::xCrypOpen(ascii.pem, ascii.password);
  ASSERT_TRUE(context);
  std::string plain = xctest::eTicket(9);
  for (auto [from, to] : {std::pair{"\xD1" "and\xFA", "Nandu"}, std::pair{"Caf\xE9", "Cafe"}})
    plain.replace(plain.find(from), std::string_view(from).size(), to);
  const std::string signedCfe = xc::xCryptoSign(*context, 2, plain, "CFE", 0);
  ASSERT_FALSE(signedCfe.empty()) << xc::lastSigningError();
  const std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<Lote>" + signedCfe + "</Lote>";
  const auto build = xc::formats::buildEnvelopes(*context, {{"latin1.xml", latin1}}, 3, scratch.path(), withSchemas());
  ASSERT_TRUE(build.ok()) << (build.refusals.empty() ? "" : build.refusals[0]);
  const std::string& text = build.envelopes[0].text;
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n", 0), 0u);
  EXPECT_TRUE(xc::formats::validate(text, xctest::dgiSchemas()).ok());
  std::string log;
  EXPECT_TRUE(xmllintValid(text, &log)) << log;
  EXPECT_EQ(xctest::elementsOf(text, "CFE").at(0), signedCfe);
}

// Every CFE DGI would refuse is refused, with its reason, and nothing is
// numbered.
TEST_F(EnvelopeTest, CfesDgiWouldRefuseAreRefused) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  const std::string good = signedCfes(1, 1);
  std::string tampered = signedCfes(2, 2);
  tampered.replace(tampered.find("<MntPagar>122.00<"), 17, "<MntPagar>999.00<");
  const std::string otherRuc = signedCfes(3, 3, "219999830019");
  const auto other = pki.make({.name = "otra", .serialNumber = "RUC214563210012"}, scratch.path());
  auto otherContext = xc::xCrypOpen(other.pem, other.password);
  ASSERT_TRUE(otherContext);
  const std::string otherCertificate =
      xc::xCryptoSign(*otherContext, 1, "<L>" + xctest::eTicket(4) + "</L>", "CFE", 0);
  const std::string invalid = xc::xCryptoSign(
      *context, 1, "<L>" + xctest::eTicket(5).replace(xctest::eTicket(5).find("<FmaPago>1</FmaPago>"), 20, "") + "</L>",
      "CFE", 0);
  const std::string noNamespace = "<L><CFE version=\"1.0\"><eTck/></CFE></L>";
  struct Case {
    const char* name;
    SignedDocument document;
    const char* reason;
    size_t count = 1;
  };
  const Case cases[] = {
      {"tampered", {"t.xml", tampered}, "t.xml (101 A 2): its signature does not verify: digest does not match"},
      {"another RUC", {"r.xml", otherRuc}, "r.xml (101 A 3): its RUCEmisor 219999830019 is not the RUC of the context's"},
      {"another certificate", {"o.xml", otherCertificate}, "o.xml: it was signed with another certificate"},
      {"DGI's own sample", {"sob.xml", xctest::dgiSample("Sob_219999830019_Ej_Mod_19072016.xml")},
       "sob.xml, CFE 1 (101 A 1): its signature does not verify: signer certificate not found", 8},
      {"not valid", {"v.xml", invalid}, "v.xml (101 A 5): it is not valid against CFEDGI.xsd: line 1 /CFE/eTck/Encabezado"},
      {"twice", {"dos.xml", good}, "dos.xml (101 A 1): the same CFE (101 A 1) is given twice"},
      {"no CFE", {"n.xml", "<Lote/>"}, "n.xml: it holds no CFE element"},
      {"unscannable", {"u.xml", "<Lote><CFE>"}, "u.xml: its markup cannot be read: elements are left open"},
      {"no namespace", {"ns.xml", noNamespace}, "ns.xml: its CFE element is not of DGI's namespace"},
      {"UTF-16", {"w.xml", std::string("\xFF\xFE<\0C\0", 6)}, "w.xml: the document is UTF-16"},
      {"Latin-1 beside UTF-8", {"l.xml", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><CFE/>"},
       "l.xml: its encoding ISO-8859-1 is not that of the documents before it (UTF-8)"},
      {"EBCDIC", {"e.xml", "<?xml version=\"1.0\" encoding=\"EBCDIC-US\"?><CFE/>"}, "e.xml: its encoding ebcdic-us is none"},
      // The declaration read by XML's grammar: white space around "=", and
      // no second "=".
      {"tabs around =", {"t.xml", "<?xml version=\"1.0\" encoding\t=\t\"ISO-8859-1\"?><CFE/>"},
       "t.xml: its encoding ISO-8859-1 is not that of the documents before it (UTF-8)"},
      {"encoding==", {"m.xml", "<?xml version=\"1.0\" encoding==\"UTF-8\"?><CFE/>"},
       "m.xml: its XML declaration is not well-formed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each refused document beside a good one (DGI's Latin-1 sample alone).
    std::vector<SignedDocument> documents = {c.document};
    if (c.document.name != "sob.xml") documents.insert(documents.begin(), {"uno.xml", good});
    const auto batch = xc::formats::collectSignedCfes(*context, documents, withSchemas());
    EXPECT_FALSE(batch.ok());
    ASSERT_EQ(batch.refusals.size(), c.count) << (batch.refusals.empty() ? "" : batch.refusals[0]);
    EXPECT_EQ(batch.refusals[0].rfind(c.reason, 0), 0u) << batch.refusals[0];
    std::string why;
    EXPECT_TRUE(xc::formats::composeEnvelopes(*context, batch, 1, {}, &why).empty());
    EXPECT_EQ(why, "CFEs were refused");
    const auto build = xc::formats::buildEnvelopes(*context, documents, std::nullopt, scratch.path(), withSchemas());
    EXPECT_FALSE(build.ok());
    EXPECT_FALSE(std::filesystem::exists(scratch.file("_dgiidemisor.txt")));
  }
}

TEST_F(EnvelopeTest, TheCaratulaNeedsTheContextsRucAndCertificate) {
  const std::string good = signedCfes(1, 1);
  auto batch = xc::formats::collectSignedCfes(*context, {{"uno.xml", good}});
  ASSERT_TRUE(batch.ok());
  std::string why;
  EXPECT_TRUE(xc::formats::composeEnvelopes(*context, batch, 1, {.rutReceptor = "21484436001"}, &why).empty());
  EXPECT_NE(why.find("not 12 digits"), std::string::npos) << why;
  EXPECT_TRUE(xc::formats::composeEnvelopes(*context, batch, xc::formats::kMaxIdemisor + 1, {}, &why).empty());
  EXPECT_NE(why.find("9999999999"), std::string::npos);
  const auto dgi = xc::formats::composeEnvelopes(*context, batch, 7, {.rutReceptor = "219999830019"});
  ASSERT_EQ(dgi.size(), 1u);
  EXPECT_NE(dgi[0].text.find("<RutReceptor>219999830019</RutReceptor>"), std::string::npos);

  auto noRuc = xc::xCrypOpen(pki.noRuc.pem, pki.noRuc.password);
  ASSERT_TRUE(noRuc);
  const auto refused = xc::formats::collectSignedCfes(*noRuc, {{"uno.xml", good}});
  ASSERT_EQ(refused.refusals.size(), 1u);
  EXPECT_NE(refused.refusals[0].find("names no RUC"), std::string::npos) << refused.refusals[0];
}

TEST_F(EnvelopeTest, TheCounterGivesEachNumberOnce) {
  const std::string dir = scratch.path();
  std::string why;
  EXPECT_EQ(xc::formats::reserveIdemisor(1, std::nullopt, dir, &why), 1u) << why;
  EXPECT_EQ(xc::formats::reserveIdemisor(3, std::nullopt, dir), 2u);
  EXPECT_EQ(xc::readstringfromfile(scratch.file("_dgiidemisor.txt")), "4\n");
  // A number given raises the counter past it, never lowers it.
  EXPECT_EQ(xc::formats::reserveIdemisor(2, 100, dir), 100u);
  EXPECT_EQ(xc::formats::reserveIdemisor(1, std::nullopt, dir), 102u);
  EXPECT_EQ(xc::formats::reserveIdemisor(1, 5, dir), 5u);
  EXPECT_EQ(xc::formats::reserveIdemisor(1, std::nullopt, dir), 103u);
  // The working directory when no folder is given.
  EXPECT_EQ(xc::formats::reserveIdemisor(1), 104u);
  // Failures: a counter that holds no number, the numbers' bound, no count.
  xctest::writeText(scratch.file("_dgiidemisor.txt"), "doce\n");
  EXPECT_FALSE(xc::formats::reserveIdemisor(1, std::nullopt, dir, &why));
  EXPECT_NE(why.find("holds no envelope number"), std::string::npos) << why;
  xctest::writeText(scratch.file("_dgiidemisor.txt"), "9999999999\n");
  EXPECT_FALSE(xc::formats::reserveIdemisor(1, std::nullopt, dir, &why));
  EXPECT_FALSE(xc::formats::reserveIdemisor(2, xc::formats::kMaxIdemisor, dir, &why));
  EXPECT_FALSE(xc::formats::reserveIdemisor(0, std::nullopt, dir, &why));
  EXPECT_FALSE(xc::formats::reserveIdemisor(1, std::nullopt, scratch.file("no-such-folder"), &why));
  EXPECT_NE(why.find("cannot lock"), std::string::npos) << why;
}

}  // namespace

// Verifying received CFEs: our own signatures, signatures made by xmlsec1 from
// a template (as other issuers' software writes them), tampered and hostile
// documents, the certificate chain at the signing time, and the verify command.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <thread>

#include "capture.h"
#include "checkers.h"
#include "documents/verify.h"
#include "pki/convert.h"
#include "pki/elements.h"
#include "signing/cfe_signature.h"
#include "signing/signing_fixture.h"

namespace {

using xctest::sampleCfe;
using xctest::writeText;

constexpr long long kDay = 86400;

std::string tmstFirma(std::time_t t) { return "<TmstFirma>" + xc::isoTimestamp(t) + "</TmstFirma>"; }

// replaceAfter replaces the first `from` at or after `at` (the test fails when there is none).
std::string replaceAfter(std::string text, size_t at, const std::string& from, const std::string& to) {
  const size_t p = text.find(from, at);
  EXPECT_NE(p, std::string::npos) << from;
  if (p != std::string::npos) text.replace(p, from.size(), to);
  return text;
}

// A CFE as other software writes it: indented, a prefixed XML-DSig namespace,
// empty-element tags, attributes in another order, and a Reference with the
// enveloped-signature transform followed by C14N. `keyInfo` goes inside X509Data.
std::string cfeTemplate(const std::string& nro, const std::string& tmst, const std::string& keyInfo) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<CFE version=\"1.0\" xmlns=\"http://cfe.dgi.gub.uy\">\n"
         "  <eFact>\n"
         "    <TmstFirma>" + tmst + "</TmstFirma>\n"
         "    <Encabezado>\n"
         "      <IdDoc>\n"
         "        <TipoCFE>111</TipoCFE>\n"
         "        <Serie>B</Serie>\n"
         "        <Nro>" + nro + "</Nro>\n"
         "      </IdDoc>\n"
         "      <Emisor><RUCEmisor>217777770011</RUCEmisor><RznSoc>Proveedor \xC3\x91" "and\xC3\xBA</RznSoc></Emisor>\n"
         "      <Referencia/>\n"
         "    </Encabezado>\n"
         "  </eFact>\n"
         "  <ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\">\n"
         "    <ds:SignedInfo>\n"
         "      <ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>\n"
         "      <ds:SignatureMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"/>\n"
         "      <ds:Reference URI=\"\">\n"
         "        <ds:Transforms>\n"
         "          <ds:Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>\n"
         "          <ds:Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>\n"
         "        </ds:Transforms>\n"
         "        <ds:DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/>\n"
         "        <ds:DigestValue/>\n"
         "      </ds:Reference>\n"
         "    </ds:SignedInfo>\n"
         "    <ds:SignatureValue/>\n"
         "    <ds:KeyInfo>\n"
         "      <ds:X509Data>" + keyInfo + "</ds:X509Data>\n"
         "    </ds:KeyInfo>\n"
         "  </ds:Signature>\n"
         "</CFE>\n";
}
const std::string kIssuerSerialOnly = "<ds:X509IssuerSerial/>";
const std::string kIssuerSerialAndCert = "<ds:X509IssuerSerial/><ds:X509Certificate/>";

// withCertificate adds the certificate, as wrapped Base64 lines, to the
// X509Data of a CFE that xmlsec1 signed from kIssuerSerialOnly (xmlsec1 fills
// X509IssuerSerial only when the template holds no X509Certificate). KeyInfo
// is outside the signed bytes.
std::string withCertificate(const std::string& signedCfe, const std::string& certPem) {
  std::string pem = xc::readstringfromfile(certPem);
  const size_t begin = pem.find('\n') + 1;
  const std::string base64 = pem.substr(begin, pem.find("-----END") - begin);
  return replaceAfter(signedCfe, 0, "</ds:X509IssuerSerial>",
                      "</ds:X509IssuerSerial><ds:X509Certificate>" + base64 + "</ds:X509Certificate>");
}

// withoutDeclaration gives a document without its XML declaration, to embed it.
std::string withoutDeclaration(const std::string& doc) {
  return doc.rfind("<?xml", 0) == 0 ? doc.substr(doc.find("?>") + 3) : doc;
}

class VerifyTest : public SigningTest {
 protected:
  // ours signs an envelope of sample CFEs numbered 1..count with our signer.
  std::string ours(int count, const std::string& extra = "") {
    std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<EnvioCFE version=\"1.0\"><Caratula/>\n";
    for (int n = 1; n <= count; ++n) doc += sampleCfe(n, extra) + "\n";
    std::string out = xc::xCryptoSign(1, doc + "</EnvioCFE>\n", "CFE", 0);
    EXPECT_FALSE(out.empty());
    return out;
  }
  // byXmlsec1 signs a template with xmlsec1 and the key and certificate given.
  std::string byXmlsec1(const std::string& tmpl, const xctest::TestCert& cert) {
    const std::string name = "tmpl-" + std::to_string(++files_);
    writeText(name + ".xml", tmpl);
    std::string log;
    const int status = xctest::run("xmlsec1 --sign --privkey-pem " + cert.keyPem + "," + cert.pem + " --output " +
                                       name + ".signed.xml " + name + ".xml 2>&1",
                                   &log);
    EXPECT_EQ(status, 0) << log;
    return xc::readstringfromfile(name + ".signed.xml");
  }
  // otherCa writes a self-signed CA certificate that issued none of the test certificates.
  std::string otherCa() {
    const int status = xctest::run(
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout otra.key -out otra.pem "
        "-subj /CN=Otra -days 30 2>/dev/null");
    EXPECT_EQ(status, 0);
    return scratch.file("otra.pem");
  }
  // verify checks a document and gives its verdicts as "TIPO SERIE NRO ok|reason" lines.
  std::vector<std::string> verify(const std::string& doc, const xc::VerifyOptions& options = {},
                                  std::string* error = nullptr) {
    std::vector<std::string> lines;
    for (const auto& c : xc::verifyCfes(doc, options, error))
      lines.push_back(c.tipo + " " + c.serie + " " + c.nro + " " + (c.ok ? "ok" : c.reason));
    return lines;
  }
  // cli runs the tool in the scratch folder; standard error goes to err.txt.
  int cli(const std::string& args, std::string* out = nullptr) {
    return xctest::run(std::string(XCRYPTO_CLI) + " " + args + " 2>err.txt", out);
  }
  std::string err() { return xc::readstringfromfile(scratch.file("err.txt")); }

  int files_ = 0;
};

TEST_F(VerifyTest, OwnSignedCfesPass) {
  const std::string doc = ours(3);
  auto checks = xc::verifyCfes(doc, {});
  ASSERT_EQ(checks.size(), 3u);
  for (int n = 1; n <= 3; ++n) {
    const auto& c = checks[n - 1];
    EXPECT_TRUE(c.ok) << c.reason;
    EXPECT_EQ(c.reason, "");
    EXPECT_EQ(c.tipo, "101");
    EXPECT_EQ(c.serie, "A");
    EXPECT_EQ(c.nro, std::to_string(n));
    EXPECT_EQ(c.rucEmisor, "214563210018");
  }
  // The xcrypto5 edition's 7-bit text verifies as well.
  xc::selectEdition(xc::Edition::kXcrypto5);
  EXPECT_EQ(verify(ours(1)), (std::vector<std::string>{"101 A 1 ok"}));
}

// Each CFE is judged on its own: the second one, tampered, fails; the first passes.
TEST_F(VerifyTest, TamperedCfeFailsAndItsNeighbourPasses) {
  const std::string doc = ours(2);
  const size_t second = doc.find("<CFE ", doc.find("<CFE ") + 1);
  // One byte of the signature value: its first Base64 character.
  const std::string value = "<SignatureValue>" + doc.substr(doc.find("<SignatureValue>", second) + 16, 1);
  const std::string flipped = "<SignatureValue>" + std::string(value.back() == 'A' ? "B" : "A");
  const std::string changed = "digest does not match: the CFE was changed after signing";
  struct Case {
    std::string from, to, reason;
  } cases[] = {
      {"Caf\xC3\xA9 molido", "Caf\xC3\xA9 molidO", changed},
      {"<Cantidad>2<", "<Cantidad>3<", changed},
      {value, flipped, "signature value does not verify with the signer's certificate"},
      {"<X509SerialNumber>", "<X509SerialNumber>1", "does not match the certificate of KeyInfo"},
      {"<X509IssuerName>CN=", "<X509IssuerName>CN=Otra ", "X509IssuerName does not match"},
  };
  for (const auto& c : cases) {
    auto lines = verify(replaceAfter(doc, second, c.from, c.to));
    ASSERT_EQ(lines.size(), 2u) << c.from;
    EXPECT_EQ(lines[0], "101 A 1 ok") << c.from;
    EXPECT_EQ(lines[1].rfind("101 A 2 ", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find(c.reason), std::string::npos) << c.from << ": " << lines[1];
  }
}

// X509IssuerName as other writers give it: compared as X.509 names are.
TEST_F(VerifyTest, IssuerNameInOtherWritersForms) {
  const std::string doc = ours(1);
  const std::string issuer = xc::getvalue(xc::gettoken(doc, "X509IssuerName", 1));
  ASSERT_EQ(issuer, "CN=CA de Prueba \xC3\x91\xC3\xBA,O=Autoridad de Prueba,C=UY");
  struct Case {
    std::string name;
    bool matches;
  } cases[] = {
      {"C=UY, O=Autoridad de Prueba, CN=CA de Prueba \xC3\x91\xC3\xBA", true},    // encoding order
      {"cn = CA DE PRUEBA  \xC3\x91\xC3\xBA ; o=autoridad de prueba; c=uy", true},  // case, blanks, ";"
      {"CN=\"CA de Prueba \xC3\x91\xC3\xBA\",O=Autoridad\\20de Prueba,C=UY", true},  // quoted, escaped
      {"2.5.4.3=CA de Prueba \\C3\\91\\C3\\BA,OID.2.5.4.10=Autoridad de Prueba,2.5.4.6=#13025559", true},
      {"CN=CA de Prueba \xC3\x91\xC3\xBA,O=Autoridad de Prueba", false},
      {"CN=CA de Prueba \xC3\x91\xC3\xBA,O=Autoridad de Prueba,C=AR", false},
      {"CN=CA de Prueba \xC3\x91\xC3\xBA+O=Autoridad de Prueba,C=UY", false},
      {"CN=CA de Prueba \xC3\x91\xC3\xBA,O=Autoridad de Prueba,XX=UY", false},
      {"CN=CA de Prueba \xC3\x91\xC3\xBA,O=Autoridad de Prueba,C=UY\\", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto lines = verify(replaceAfter(doc, 0, ">" + issuer + "<", ">" + c.name + "<"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0] == "101 A 1 ok", c.matches) << c.name << ": " << lines[0];
  }
}

// A CFE signed by xmlsec1 from an indented template: only canonicalization
// makes its digest agree. It passes alone and inside an envelope beside ours.
TEST_F(VerifyTest, CfeSignedByXmlsec1FromTemplatePasses) {
  const std::string theirs = withCertificate(
      byXmlsec1(cfeTemplate("7", xc::isoTimestamp(std::time(nullptr)), kIssuerSerialOnly), pki.company), pki.company.pem);
  ASSERT_NE(theirs.find("<ds:X509SerialNumber>"), std::string::npos) << theirs;
  EXPECT_EQ(verify(theirs), (std::vector<std::string>{"111 B 7 ok"}));
  // As xmlsec1 fills a template of both: the certificate, and X509IssuerSerial left empty.
  const std::string both = byXmlsec1(cfeTemplate("7", "", kIssuerSerialAndCert), pki.company);
  ASSERT_NE(both.find("<ds:X509IssuerSerial/><ds:X509Certificate>MII"), std::string::npos) << both;
  EXPECT_EQ(verify(both), (std::vector<std::string>{"111 B 7 ok"}));

  const std::string mixed = "<EnvioCFE xmlns:otro=\"urn:otro\" version=\"1.0\">\n" + withoutDeclaration(theirs) +
                            withoutDeclaration(ours(1)) + "</EnvioCFE>";
  EXPECT_EQ(verify(mixed), (std::vector<std::string>{"111 B 7 ok", "101 A 1 ok"}));
  // Its indentation is signed content too.
  EXPECT_NE(verify(replaceAfter(theirs, 0, "\n        <Serie>", "\n       <Serie>"))[0].find("digest does not match"),
            std::string::npos);
}

// KeyInfo with only X509IssuerSerial: the certificate comes from the signer
// certificates given, matched by issuer and serial number.
TEST_F(VerifyTest, IssuerSerialOnlyNeedsTheSignerCertificate) {
  const std::string theirs = byXmlsec1(cfeTemplate("8", "", kIssuerSerialOnly), pki.company);
  ASSERT_EQ(theirs.find("X509Certificate"), std::string::npos);
  ASSERT_EQ(xctest::run("openssl x509 -in " + pki.company.pem + " -outform DER -out empresa.der"), 0);
  std::filesystem::create_directory("firmantes");
  std::filesystem::copy_file(pki.legacy.pem, "firmantes/legado.pem");
  std::filesystem::copy_file(pki.company.pem, "firmantes/empresa.PEM");
  writeText("firmantes/notas.txt", "not a certificate");

  struct Case {
    std::vector<std::string> signers;
    std::string want;
  } cases[] = {
      {{}, "111 B 8 signer certificate not found (X509SerialNumber "},
      {{pki.legacy.pem, pki.dgi.pem}, "111 B 8 signer certificate not found (X509SerialNumber "},
      {{pki.legacy.pem, pki.company.pem}, "111 B 8 ok"},
      {{scratch.file("empresa.der")}, "111 B 8 ok"},
      {{scratch.file("firmantes")}, "111 B 8 ok"},
  };
  for (const auto& c : cases) {
    auto lines = verify(theirs, {.signerCertificates = c.signers, .caFile = ""});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind(c.want, 0), 0u) << lines[0];
  }
  // A file that holds no certificate is named, and the others still serve.
  std::string error;
  auto lines = verify(theirs, {.signerCertificates = {scratch.file("firmantes/notas.txt"), pki.company.pem}, .caFile = ""}, &error);
  EXPECT_EQ(lines, (std::vector<std::string>{"111 B 8 ok"}));
  EXPECT_EQ(error, "cannot read a certificate from " + scratch.file("firmantes/notas.txt"));
}

// With a CA file the certificate must chain to it and be valid at TmstFirma.
TEST_F(VerifyTest, ChainAndValidityAtTheSigningTime) {
  const std::time_t now = std::time(nullptr);
  const std::string otra = otherCa();
  writeText("roto.pem", "-----BEGIN CERTIFICATE-----\nroto\n-----END CERTIFICATE-----\n");
  const std::string expiredSigned = byXmlsec1(cfeTemplate("9", xc::isoTimestamp(now - 10 * kDay), kIssuerSerialAndCert),
                                              pki.expired);
  struct Case {
    std::string name, doc, ca, want;
  } cases[] = {
      {"ours, signed now", ours(1, tmstFirma(now)), pki.caPem, "101 A 1 ok"},
      {"ours, with a zone offset", ours(1, "<TmstFirma>" + xc::isoTimestamp(now - 3 * 3600).substr(0, 19) + "-03:00</TmstFirma>"),
       pki.caPem, "101 A 1 ok"},
      {"another CA", ours(1, tmstFirma(now)), otra, "101 A 1 certificate chain at TmstFirma: unable to get local issuer certificate"},
      {"before the certificate's validity", ours(1, tmstFirma(now - 60 * kDay)), pki.caPem,
       "101 A 1 certificate chain at TmstFirma: certificate is not yet valid"},
      {"no TmstFirma", ours(1), pki.caPem, "101 A 1 no TmstFirma: the certificate's validity cannot be checked"},
      {"TmstFirma not a date", ours(1, "<TmstFirma>ayer</TmstFirma>"), pki.caPem, "101 A 1 TmstFirma is not a date and time: ayer"},
      {"unreadable CA file", ours(1, tmstFirma(now)), scratch.file("roto.pem"), "101 A 1 cannot read the CA file " + scratch.file("roto.pem")},
      // A received CFE outlives its signer's certificate.
      {"expired since, valid at TmstFirma", expiredSigned, pki.caPem, "111 B 9 ok"},
      {"without a CA file", ours(1, tmstFirma(now - 60 * kDay)), "", "101 A 1 ok"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(verify(c.doc, {.signerCertificates = {}, .caFile = c.ca}), (std::vector<std::string>{c.want})) << c.name;
}

TEST_F(VerifyTest, NoSignedCfeOrNoXmlIsAnError) {
  struct Case {
    std::string doc, error;
  } cases[] = {
      {"<EnvioCFE>" + xc::ConvertUTF8(sampleCfe(1)) + "</EnvioCFE>", "no signed CFE in the document"},
      {"<EnvioCFE>" + sampleCfe(1) + "</EnvioCFE>", "not well-formed XML (line 1: Input is not proper UTF-8, indicate encoding ! Bytes: 0xD1"},
      {"<CFE><Signature/></CFE>", "no signed CFE in the document"},  // not in the XML-DSig namespace
      {"", "not well-formed XML"},
      {"factura", "not well-formed XML (line 1: Start tag expected, '<' not found)"},
  };
  for (const auto& c : cases) {
    std::string error = "stale";
    EXPECT_TRUE(verify(c.doc, {}, &error).empty()) << c.doc;
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
  }
}

// Hostile documents give failures, never a crash, a fetch or an expansion.
TEST_F(VerifyTest, HostileDocumentsFail) {
  const std::string doc = ours(1);
  std::string billionLaughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE CFE [\n<!ENTITY a \"aaaaaaaaaa\">\n";
  for (char c = 'b'; c <= 'k'; ++c) {
    std::string prev(1, static_cast<char>(c - 1));
    billionLaughs += std::string("<!ENTITY ") + c + " \"";
    for (int i = 0; i < 10; ++i) billionLaughs += "&" + prev + ";";
    billionLaughs += "\">\n";
  }
  billionLaughs += "]>\n" + withoutDeclaration(doc).substr(0, withoutDeclaration(doc).find("<RznSoc>")) + "<RznSoc>&k;" +
                   withoutDeclaration(doc).substr(withoutDeclaration(doc).find("<RznSoc>") + 8);
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  const std::string external = "<?xml version=\"1.0\"?><!DOCTYPE CFE [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>"
                               "<CFE><x>&e;</x></CFE>";
  const std::string dsig = "xmlns=\"http://www.w3.org/2000/09/xmldsig#\"";
  const std::string reference = xc::gettoken(doc, "Reference", 1);
  const std::string c14n = "<Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"></Transform>";

  struct Case {
    std::string name, doc;
    std::string error;   // an empty result with this error, or
    std::string reason;  // one failed CFE with this reason
  } cases[] = {
      {"truncated", doc.substr(0, doc.size() / 2), "not well-formed XML", ""},
      {"deep nesting", deep + "<CFE/>", "not well-formed XML", ""},
      {"billion laughs", billionLaughs, "a document type declaration (DOCTYPE) is not accepted", ""},
      {"external entity", external, "a document type declaration (DOCTYPE) is not accepted", ""},
      {"undeclared entity", "<CFE><x>&e;</x><Signature " + dsig + "/></CFE>", "not well-formed XML", ""},
      {"zero bytes", std::string("<CFE>\0</CFE>", 12), "not well-formed XML", ""},
      {"empty Signature", "<CFE><Signature " + dsig + "/></CFE>", "", "KeyInfo names no certificate"},
      {"remote Reference", replaceAfter(doc, 0, "URI=\"\"", "URI=\"http://127.0.0.1:9/x\""), "",
       "signature cannot be checked: invalid URI type"},
      {"file Reference", replaceAfter(doc, 0, "URI=\"\"", "URI=\"/etc/passwd\""), "",
       "signature cannot be checked: invalid URI type"},
      {"XPath transform", replaceAfter(doc, 0, "</Transforms>",
                                       "<Transform Algorithm=\"http://www.w3.org/TR/1999/REC-xpath-19991116\">"
                                       "<XPath>1</XPath></Transform></Transforms>"),
       "", "signature cannot be checked: transform is disabled"},
      {"HMAC method", replaceAfter(doc, 0, "xmldsig#rsa-sha1", "xmldsig#hmac-sha1"), "",
       "signature cannot be checked: transform is disabled"},
      {"long serial number", replaceAfter(doc, 0, "<X509SerialNumber>", "<X509SerialNumber>" + std::string(100000, '9')),
       "", "X509SerialNumber 99999"},
      {"certificate not Base64", replaceAfter(doc, 0, "<X509Certificate>", "<X509Certificate>*"), "",
       "KeyInfo holds an X509Certificate that cannot be read"},
      {"no SignedInfo", replaceAfter(replaceAfter(doc, 0, "<SignedInfo ", "<Otro "), 0, "</SignedInfo>", "</Otro>"), "",
       "the Signature holds no SignedInfo"},
      {"two References", replaceAfter(doc, 0, "</Reference>", "</Reference>" + reference), "",
       "SignedInfo holds more than one Reference"},
      {"many transforms", replaceAfter(doc, 0, "</Transforms>", c14n + c14n + c14n + c14n + "</Transforms>"), "",
       "the Reference lists more than 4 transforms"},
  };
  for (const auto& c : cases) {
    std::string error;
    auto lines = verify(c.doc, {}, &error);
    if (!c.error.empty()) {
      EXPECT_TRUE(lines.empty()) << c.name;
      EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.name << ": " << error;
    } else {
      ASSERT_EQ(lines.size(), 1u) << c.name << ": " << error;
      EXPECT_NE(lines[0].find(" " + c.reason), std::string::npos) << c.name << ": " << lines[0];
      EXPECT_EQ(lines[0].find('\n'), std::string::npos);
      EXPECT_LT(lines[0].size(), 320u);
    }
  }
  EXPECT_TRUE(messages.boxes.empty());
}

// Calls on several threads at once judge alike.
TEST_F(VerifyTest, ConcurrentCallsAgree) {
  const std::string good = ours(2);
  const std::string bad = replaceAfter(good, good.rfind("<CFE "), "molido", "molidO");
  std::vector<std::vector<std::string>> seen(8);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < seen.size(); ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        auto lines = verify(t % 2 == 0 ? good : bad);
        seen[t].insert(seen[t].end(), lines.begin(), lines.end());
      }
    });
  for (auto& th : threads) th.join();
  for (size_t t = 0; t < seen.size(); ++t) {
    ASSERT_EQ(seen[t].size(), 10u);
    for (size_t i = 0; i < seen[t].size(); i += 2) {
      EXPECT_EQ(seen[t][i], "101 A 1 ok");
      EXPECT_EQ(seen[t][i + 1], t % 2 == 0 ? "101 A 2 ok" : "101 A 2 digest does not match: the CFE was changed after signing");
    }
  }
}

// --- The verify command ---------------------------------------------------------

TEST_F(VerifyTest, CommandPrintsOneLineACfe) {
  const std::string doc = ours(2, tmstFirma(std::time(nullptr)));
  writeText("sobre.xml", doc);
  writeText("tocado.xml", replaceAfter(doc, doc.rfind("<CFE "), "molido", "molidO"));
  writeText("sin.xml", "<EnvioCFE>" + xc::ConvertUTF8(sampleCfe(1)) + "</EnvioCFE>");
  writeText("solo.xml", byXmlsec1(cfeTemplate("8", "", kIssuerSerialOnly), pki.company));
  std::filesystem::create_directory("firmantes");
  std::filesystem::copy_file(pki.company.pem, "firmantes/empresa.pem");

  std::string out;
  EXPECT_EQ(cli("verify sobre.xml", &out), 0) << err();
  EXPECT_EQ(out, "101 A 1 ok\n101 A 2 ok\n");
  EXPECT_EQ(cli("verify < sobre.xml", &out), 0) << err();
  EXPECT_EQ(out, "101 A 1 ok\n101 A 2 ok\n");
  EXPECT_EQ(cli("verify --ca " + pki.caPem + " sobre.xml", &out), 0) << err();
  EXPECT_EQ(cli("verify --ca " + otherCa() + " sobre.xml", &out), 1);
  EXPECT_EQ(out, "101 A 1 certificate chain at TmstFirma: unable to get local issuer certificate\n"
                 "101 A 2 certificate chain at TmstFirma: unable to get local issuer certificate\n");

  EXPECT_EQ(cli("verify tocado.xml", &out), 1);
  EXPECT_EQ(out, "101 A 1 ok\n101 A 2 digest does not match: the CFE was changed after signing\n");

  EXPECT_EQ(cli("verify solo.xml", &out), 1);
  EXPECT_EQ(out.rfind("111 B 8 signer certificate not found (X509SerialNumber ", 0), 0u) << out;
  EXPECT_EQ(cli("verify --signer-cert " + pki.legacy.pem + " --signer-cert firmantes solo.xml", &out), 0) << err();
  EXPECT_EQ(out, "111 B 8 ok\n");

  EXPECT_EQ(cli("verify sin.xml", &out), 1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err(), "xcrypto: verify: no signed CFE in the document\n");
  EXPECT_EQ(cli("verify --ca falta.pem sobre.xml", &out), 1);
  EXPECT_EQ(err(), "xcrypto: verify: cannot read falta.pem\n");
  EXPECT_EQ(cli("verify falta.xml", &out), 1);
  EXPECT_EQ(err(), "xcrypto: cannot read falta.xml: No such file or directory\n");

  for (std::string args : {"verify a.xml b.xml", "verify --ca", "verify --otra sobre.xml"}) EXPECT_EQ(cli(args), 2) << args;
  EXPECT_EQ(cli("verify --help", &out), 0);
  EXPECT_NE(out.find("--signer-cert"), std::string::npos);
}

}  // namespace

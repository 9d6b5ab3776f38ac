// Verifying received CFEs: our own signatures, signatures made by xmlsec1 from
// a template (as other issuers' software writes them), tampered and hostile
// documents, the certificate chain at the signing time, and the verify command.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <thread>

#include "base/text.h"
#include "capture.h"
#include "checkers.h"
#include "dgi_answers.h"
#include "dgi_material.h"
#include "documents/cfe_verifier.h"
#include "documents/verify.h"
#include "formats/answers.h"
#include "formats/cae.h"
#include "formats/report.h"
#include "formats/verify_document.h"
#include "platform/settings.h"
#include "environment_guard.h"
#include "pki/convert.h"
#include "pki/elements.h"
#include "signing/cfe_signature.h"
#include "signing/signing_fixture.h"
#include "xml/reader.h"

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

const std::string kCompanyRuc = "214563210012";  // pki.company's and its kin's
const std::string kOtherRuc = "217777770013";    // pki.other's
const std::string kRsaSha1 = "http://www.w3.org/2000/09/xmldsig#rsa-sha1";

// A CFE as other software writes it: indented, a prefixed XML-DSig namespace,
// empty-element tags, attributes in another order, and a Reference with the
// enveloped-signature transform followed by C14N. `keyInfo` goes inside
// X509Data; `attributes` into the CFE's start tag.
std::string cfeTemplate(const std::string& nro, const std::string& tmst, const std::string& keyInfo,
                        const std::string& ruc = kOtherRuc, const std::string& attributes = "",
                        const std::string& method = kRsaSha1) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<CFE version=\"1.0\" xmlns=\"http://cfe.dgi.gub.uy\"" + attributes + ">\n"
         "  <eFact>\n"
         "    <TmstFirma>" + tmst + "</TmstFirma>\n"
         "    <Encabezado>\n"
         "      <IdDoc>\n"
         "        <TipoCFE>111</TipoCFE>\n"
         "        <Serie>B</Serie>\n"
         "        <Nro>" + nro + "</Nro>\n"
         "      </IdDoc>\n"
         "      <Emisor><RUCEmisor>" + ruc + "</RUCEmisor><RznSoc>Proveedor \xC3\x91" "and\xC3\xBA</RznSoc></Emisor>\n"
         "      <Referencia/>\n"
         "    </Encabezado>\n"
         "  </eFact>\n"
         "  <ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\">\n"
         "    <ds:SignedInfo>\n"
         "      <ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>\n"
         "      <ds:SignatureMethod Algorithm=\"" + method + "\"/>\n"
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
  // signedBy signs an envelope of sample CFEs numbered 1..count whose
  // RUCEmisor is `ruc` with the library's signer and the certificate given
  // (a forging signer, when it is not the issuer's).
  std::string signedBy(const xctest::TestCert& cert, const std::string& ruc, int count = 1, const std::string& extra = "") {
    std::string doc = "<EnvioCFE version=\"1.0\">";
    for (int n = 1; n <= count; ++n) doc += xc::replaceAll(sampleCfe(n, extra), kCompanyRuc, ruc);
    auto context = xc::xCrypOpen(cert.pem, cert.password, xc::Edition::kXcrypto);
    EXPECT_TRUE(context) << cert.pem;
    std::string out = context ? xc::xCryptoSign(*context, 1, doc + "</EnvioCFE>", "CFE", 0) : std::string();
    EXPECT_FALSE(out.empty()) << cert.pem;
    return out;
  }
  // cli runs the tool in the scratch folder without the trust settings of
  // the environment (`settings` adds some); standard error goes to err.txt.
  int cli(const std::string& args, std::string* out = nullptr, const std::string& settings = "") {
    return xctest::run("env -u XCRYPTO_CA_FILE -u XCRYPTO_DGI_CERT " + settings + " " + std::string(XCRYPTO_CLI) + " " +
                           args + " 2>err.txt",
                       out);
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
    EXPECT_EQ(c.rucEmisor, "214563210012");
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
// Signed by another company's certificate than its RUCEmisor's, it fails.
TEST_F(VerifyTest, CfeSignedByXmlsec1FromTemplatePasses) {
  const std::string theirs = withCertificate(
      byXmlsec1(cfeTemplate("7", xc::isoTimestamp(std::time(nullptr)), kIssuerSerialOnly), pki.other), pki.other.pem);
  ASSERT_NE(theirs.find("<ds:X509SerialNumber>"), std::string::npos) << theirs;
  EXPECT_EQ(verify(theirs), (std::vector<std::string>{"111 B 7 ok"}));
  // As xmlsec1 fills a template of both: the certificate, and X509IssuerSerial left empty.
  const std::string both = byXmlsec1(cfeTemplate("7", "", kIssuerSerialAndCert), pki.other);
  ASSERT_NE(both.find("<ds:X509IssuerSerial/><ds:X509Certificate>MII"), std::string::npos) << both;
  EXPECT_EQ(verify(both), (std::vector<std::string>{"111 B 7 ok"}));
  // The same CFE signed by the company, which is not its issuer: its signature holds, the verdict does not.
  const std::string byCompany = byXmlsec1(cfeTemplate("7", "", kIssuerSerialAndCert), pki.company);
  std::string log;
  EXPECT_TRUE(xctest::xmlsecVerify(byCompany, trustCa(), &log)) << log;
  EXPECT_EQ(verify(byCompany), (std::vector<std::string>{"111 B 7 RUCEmisor 217777770013 is not the signer's RUC "
                                                         "214563210012: the CFE is signed by another company"}));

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
  const std::string theirs = byXmlsec1(cfeTemplate("8", "", kIssuerSerialOnly, kCompanyRuc), pki.company);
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

// With a CA file the certificate must chain to it (and pass its CRL, when the
// file holds one) at TmstFirma; with or without, it must be valid then.
// Failures name the certificate, TmstFirma and the validity.
TEST_F(VerifyTest, ChainAndValidityAtTheSigningTime) {
  const std::time_t now = std::time(nullptr);
  const std::string otra = otherCa();
  writeText("roto.pem", "-----BEGIN CERTIFICATE-----\nroto\n-----END CERTIFICATE-----\n");
  const std::string expiredSigned = byXmlsec1(
      cfeTemplate("9", xc::isoTimestamp(now - 10 * kDay), kIssuerSerialAndCert, kCompanyRuc), pki.expired);
  const std::string expiredNow =
      byXmlsec1(cfeTemplate("9", xc::isoTimestamp(now), kIssuerSerialAndCert, kCompanyRuc), pki.expired);
  const std::string companyValidity = "valid from " + xc::isoTimestamp(pki.company.notBefore) + " to " +
                                      xc::isoTimestamp(pki.company.notAfter);
  const std::string revokedValidity = "valid from " + xc::isoTimestamp(pki.revoked.notBefore) + " to " +
                                      xc::isoTimestamp(pki.revoked.notAfter);
  const std::string signedNow = ours(1, tmstFirma(now));
  const std::string at = "certificate chain at TmstFirma " + xc::isoTimestamp(now) + ": ";
  const std::string sixtyDaysAgo = xc::isoTimestamp(now - 60 * kDay);
  // Bundles: two CAs and the test CA's CRL; a CA of its own beside that CRL only.
  writeText("dos-ca.pem", xc::readstringfromfile(otra) + xc::readstringfromfile(pki.caAndCrlPem));
  std::filesystem::create_directory("propia");
  const xctest::TestCert own = pki.make({.name = "propia", .caOrganisation = "Autoridad Propia"}, scratch.file("propia"));
  writeText("propia-y-crl.pem", xc::readstringfromfile(own.caPem) + xc::readstringfromfile(pki.crlPem));
  struct Case {
    std::string name, doc, ca, want;
  } cases[] = {
      {"ours, signed now", signedNow, pki.caPem, "101 A 1 ok"},
      {"ours, with a zone offset", ours(1, "<TmstFirma>" + xc::isoTimestamp(now - 3 * 3600).substr(0, 19) + "-03:00</TmstFirma>"),
       pki.caPem, "101 A 1 ok"},
      {"another CA", signedNow, otra,
       "101 A 1 " + at + "unable to get local issuer certificate, at the signer's certificate, " + companyValidity},
      {"before the certificate's validity", ours(1, tmstFirma(now - 60 * kDay)), pki.caPem,
       "101 A 1 the signer's certificate is not yet valid at TmstFirma " + sixtyDaysAgo + ": " + companyValidity},
      {"no TmstFirma", ours(1), pki.caPem, "101 A 1 no TmstFirma: the certificate's validity cannot be checked"},
      {"TmstFirma not a date", ours(1, "<TmstFirma>ayer</TmstFirma>"), pki.caPem, "101 A 1 TmstFirma is not a date and time: ayer"},
      {"unreadable CA file", signedNow, scratch.file("roto.pem"), "101 A 1 cannot read the CA file " + scratch.file("roto.pem")},
      // A received CFE outlives its signer's certificate.
      {"expired since, valid at TmstFirma", expiredSigned, pki.caPem, "111 B 9 ok"},
      {"expired at TmstFirma", expiredNow, pki.caPem,
       "111 B 9 the signer's certificate has expired at TmstFirma " + xc::isoTimestamp(now) + ": valid from " +
           xc::isoTimestamp(pki.expired.notBefore) + " to " + xc::isoTimestamp(pki.expired.notAfter)},
      {"expired at TmstFirma, without a CA file", expiredNow, "", "111 B 9 the signer's certificate has expired at TmstFirma"},
      {"without a CA file, before the validity", ours(1, tmstFirma(now - 60 * kDay)), "",
       "101 A 1 the signer's certificate is not yet valid at TmstFirma " + sixtyDaysAgo},
      {"without a CA file nor TmstFirma: valid now", ours(1), "", "101 A 1 ok"},
      // The CA file with its CRL: the revoked certificate fails, the others pass.
      {"CRL, not revoked", signedNow, pki.caAndCrlPem, "101 A 1 ok"},
      {"CRL, revoked", signedBy(pki.revoked, kCompanyRuc, 1, tmstFirma(now)), pki.caAndCrlPem,
       "101 A 1 " + at + "certificate revoked, at the signer's certificate, " + revokedValidity},
      {"revoked, CRL not given", signedBy(pki.revoked, kCompanyRuc, 1, tmstFirma(now)), pki.caPem, "101 A 1 ok"},
      {"CRL in a bundle of two CAs", signedNow, scratch.file("dos-ca.pem"), "101 A 1 ok"},
      // A CA file that holds CRLs asks for the CRL of the signer's issuer, as openssl verify -crl_check does.
      {"no CRL of the signer's issuer", signedBy(own, kCompanyRuc, 1, tmstFirma(now)), scratch.file("propia-y-crl.pem"),
       "101 A 1 " + at + "unable to get certificate CRL, at the signer's certificate"},
  };
  for (const auto& c : cases) {
    auto lines = verify(c.doc, {.signerCertificates = {}, .caFile = c.ca});
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_EQ(lines[0].rfind(c.want, 0), 0u) << c.name << ": " << lines[0];
  }
  // openssl verify judges the chain and the CRL alike.
  std::string log;
  EXPECT_NE(xctest::run("openssl verify -crl_check -CAfile " + pki.caAndCrlPem + " " + pki.revoked.pem + " 2>&1", &log), 0);
  EXPECT_NE(log.find("certificate revoked"), std::string::npos) << log;
  EXPECT_EQ(xctest::run("openssl verify -crl_check -CAfile " + pki.caAndCrlPem + " " + pki.company.pem), 0);
}

TEST_F(VerifyTest, NoCfeOrNoXmlIsAnError) {
  struct Case {
    std::string doc, error;
  } cases[] = {
      {"<EnvioCFE><Caratula/></EnvioCFE>", "no CFE in the document"},
      {"<EnvioCFE>" + sampleCfe(1) + "</EnvioCFE>", "not well-formed XML (line 1: Input is not proper UTF-8, indicate encoding ! Bytes: 0xD1"},
      {"", "not well-formed XML"},
      {"factura", "not well-formed XML (line 1: Start tag expected, '<' not found)"},
  };
  for (const auto& c : cases) {
    std::string error = "stale";
    EXPECT_TRUE(verify(c.doc, {}, &error).empty()) << c.doc;
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
  }
}

// Every element named CFE gets a verdict, at any depth: a CFE that is not a
// signed CFE of its own fails with its reason, whatever a genuine CFE beside
// it, around it or inside it gives (with a CA file too).
TEST_F(VerifyTest, EveryCfeGetsAVerdict) {
  const std::time_t now = std::time(nullptr);
  const std::string genuine = withoutDeclaration(ours(1, tmstFirma(now)));
  const std::string cfe = genuine.substr(genuine.find("<CFE "), genuine.rfind("</CFE>") + 6 - genuine.find("<CFE "));
  const std::string signature = xctest::elementsOf(cfe, "Signature").at(0);
  const std::string unsigned2 = xc::ConvertUTF8(sampleCfe(2, tmstFirma(now)));
  const std::string unsigned1 = xc::ConvertUTF8(sampleCfe(1, tmstFirma(now)));
  const std::string bare = xc::replaceAll(cfe, signature, "");
  // forged: an unsigned CFE 101 A 9 whose content holds the genuine one.
  const std::string forged = xc::replaceAll(unsigned1, "<Nro>1</Nro>", "<Nro>9</Nro>");
  const std::string wrapped = forged.substr(0, forged.rfind("</eTck>")) + cfe + "</eTck></CFE>";
  const std::string ok = "101 A 1 ok";
  struct Case {
    std::string name, doc;
    std::vector<std::string> want;  // the start of each verdict
  } cases[] = {
      {"an unsigned CFE around a genuine one", wrapped,
       {"101 A 9 the CFE holds another CFE", "101 A 1 a CFE inside another CFE (101 A 9): each CFE stands on its own"}},
      {"an unsigned CFE beside a signed one", "<EnvioCFE>" + unsigned2 + cfe + "</EnvioCFE>",
       {"101 A 2 unsigned CFE: it holds no Signature", ok}},
      {"an unsigned CFE of the same number first", "<EnvioCFE>" + unsigned1 + cfe + "</EnvioCFE>",
       {"101 A 1 unsigned CFE: it holds no Signature", ok}},
      {"the Signature inside eTck", xc::replaceAll(bare, "</eTck>", signature + "</eTck>"),
       {"101 A 1 unsigned CFE: its Signature is not the CFE's own child (it sits inside eTck)"}},
      {"the Signature first", xc::replaceAll(bare, "<eTck>", signature + "<eTck>"),
       {"101 A 1 the Signature is not the CFE's last child: the element eTck follows it"}},
      {"a comment after the Signature", xc::replaceAll(cfe, "</Signature>", "</Signature><!-- x -->"),
       {"101 A 1 the Signature is not the CFE's last child: a comment follows it"}},
      {"two Signatures", xc::replaceAll(cfe, "</Signature>", "</Signature>" + signature),
       {"101 A 1 the CFE holds more than one Signature"}},
      {"a Signature of another namespace",
       xc::replaceAll(bare, "</CFE>", "<Signature xmlns=\"urn:otro\"/></CFE>"),
       {"101 A 1 unsigned CFE: its Signature is not in the XML-DSig namespace"}},
      {"a CFE inside the Signature", xc::replaceAll(cfe, "</SignatureValue>", "</SignatureValue>" + unsigned2),
       {"101 A 1 the CFE holds another CFE", "101 A 2 a CFE inside another CFE (101 A 1)"}},
  };
  for (const auto& c : cases)
    for (const std::string& ca : {std::string(), pki.caPem}) {
      auto lines = verify(c.doc, {.signerCertificates = {}, .caFile = ca});
      ASSERT_EQ(lines.size(), c.want.size()) << c.name << (ca.empty() ? "" : ", with a CA file");
      for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].rfind(c.want[i], 0), 0u) << c.name << ": " << lines[i];
    }
  // Each verdict says what kind of fault it is.
  auto checks = xc::verifyCfes(wrapped, {});
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_EQ(checks[0].fault, xc::CfeCheck::Fault::kForm);
  EXPECT_EQ(checks[1].fault, xc::CfeCheck::Fault::kForm);
}

// The signer is the issuer: the RUC of the signer's certificate (subject
// serialNumber "RUC" and 12 digits) is the CFE's RUCEmisor, and neither may
// be missing. The forged CFEs' signatures hold, as xmlsec1 shows.
TEST_F(VerifyTest, TheSignerIsTheIssuer) {
  const std::string noRucEmisor = [&] {
    auto context = xc::xCrypOpen(pki.company.pem, pki.company.password, xc::Edition::kXcrypto);
    std::string doc = xc::replaceAll(sampleCfe(1), "<RUCEmisor>214563210012</RUCEmisor>", "");
    return context ? xc::xCryptoSign(*context, 1, doc, "CFE", 0) : std::string();
  }();
  struct Case {
    std::string name, doc, reason;
    xc::CfeCheck::Fault fault;
    std::string signerRuc;
  } cases[] = {
      {"the issuer", signedBy(pki.other, kOtherRuc), "", xc::CfeCheck::Fault::kNone, kOtherRuc},
      {"another company", signedBy(pki.company, kOtherRuc),
       "RUCEmisor 217777770013 is not the signer's RUC 214563210012: the CFE is signed by another company",
       xc::CfeCheck::Fault::kIssuer, kCompanyRuc},
      {"a certificate without RUC", signedBy(pki.noRuc, kCompanyRuc),
       "the signer's certificate names no RUC (its subject serialNumber is not \"RUC\" and 12 digits), so it cannot "
       "be the issuer's",
       xc::CfeCheck::Fault::kIssuer, ""},
      {"a CFE without RUCEmisor", noRucEmisor, "the CFE names no RUCEmisor, so its signer cannot be its issuer",
       xc::CfeCheck::Fault::kIssuer, kCompanyRuc},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cfes = xctest::elementsOf(c.doc, "CFE");
    ASSERT_EQ(cfes.size(), 1u);
    std::string log;
    EXPECT_TRUE(xctest::xmlsecVerify(cfes[0], trustCa(), &log)) << log;
    auto checks = xc::verifyCfes(c.doc, {});
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].ok, c.reason.empty());
    EXPECT_EQ(checks[0].reason, c.reason);
    EXPECT_EQ(checks[0].fault, c.fault);
    EXPECT_EQ(checks[0].signerRuc, c.signerRuc);
    EXPECT_NE(checks[0].signerSubject.find("CN="), std::string::npos) << checks[0].signerSubject;
  }
}

// TmstFirma, the signer's own claim, is bounded by the time of checking: not
// after it beyond the clock skew, and, when asked, not too long before it.
TEST_F(VerifyTest, TheSigningTimeIsBounded) {
  const std::time_t now = std::time(nullptr);
  const std::string threeWeeks = xc::isoTimestamp(now + 21 * kDay);
  auto timing = [](std::time_t at, long long skew, long long age) {
    xc::VerifyOptions o;
    o.now = at, o.clockSkewSeconds = skew, o.maxSigningAgeSeconds = age;
    return o;
  };
  const long long skew = xc::kDefaultClockSkewSeconds;
  struct Case {
    std::string name;
    std::time_t signedAt;
    xc::VerifyOptions options;
    std::string want;  // the start of the reason, or "ok"
  } cases[] = {
      {"now", now, timing(0, skew, 0), "ok"},
      {"within the clock skew", now + 240, timing(0, skew, 0), "ok"},
      {"three weeks ahead", now + 21 * kDay, timing(0, skew, 0),
       "TmstFirma " + threeWeeks + " is in the future: the clock reads "},
      {"ahead of a given reception time", now, timing(now - 3600, skew, 0),
       "TmstFirma " + xc::isoTimestamp(now) + " is in the future: the clock reads " + xc::isoTimestamp(now - 3600) +
           " (up to 300 seconds ahead are accepted)"},
      {"within a wider skew", now + 3000, timing(0, 3600, 0), "ok"},
      {"a day old, any age accepted", now - kDay, timing(0, skew, 0), "ok"},
      {"a day old, at most an hour", now - kDay, timing(0, skew, 3600),
       "TmstFirma " + xc::isoTimestamp(now - kDay) + " is older than the 3600 seconds accepted"},
  };
  for (const auto& c : cases) {
    auto checks = xc::verifyCfes(ours(1, tmstFirma(c.signedAt)), c.options);
    ASSERT_EQ(checks.size(), 1u) << c.name;
    EXPECT_EQ((checks[0].ok ? "ok" : checks[0].reason).rfind(c.want, 0), 0u) << c.name << ": " << checks[0].reason;
    EXPECT_EQ(checks[0].tmstFirma, xc::isoTimestamp(c.signedAt)) << c.name;
    EXPECT_EQ(checks[0].fault, checks[0].ok ? xc::CfeCheck::Fault::kNone : xc::CfeCheck::Fault::kTime) << c.name;
  }
  // Without TmstFirma no age can be checked.
  auto checks = xc::verifyCfes(ours(1), timing(0, skew, 3600));
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].reason, "no TmstFirma: the signing time cannot be checked");
}

// Weak or wrongly purposed keys are refused; a SignatureMethod that does not
// fit the key says so.
TEST_F(VerifyTest, WeakOrWronglyPurposedKeysAreRefused) {
  const std::string ecdsa = "http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha256";
  const std::string byEc = byXmlsec1(cfeTemplate("5", "", kIssuerSerialAndCert, kCompanyRuc, "", ecdsa), pki.ecCert);
  struct Case {
    std::string name, doc, reason;
  } cases[] = {
      {"RSA of 1024 bits", signedBy(pki.shortRsa, kCompanyRuc),
       "the signer's RSA key has 1024 bits; at least 2048 are required for a CFE signed since 2018"},
      // Such keys were issued until 2017, and signatures of that time stand;
      // a key issued since cannot be dated back, as its certificate was not valid then.
      {"RSA of 1024 bits dated 2017", signedBy(pki.shortRsa, kCompanyRuc, 1, tmstFirma(1483228800)),
       "the signer's certificate is not yet valid at TmstFirma 2017-01-01T00:00:00Z"},
      {"key usage keyEncipherment only", signedBy(pki.encipherOnly, kCompanyRuc),
       "the signer's certificate is not for signing: its key usage allows neither digitalSignature nor nonRepudiation"},
      {"ECDSA", byEc, "SignatureMethod ecdsa-sha256 is not accepted: CFE signatures are RSA"},
      {"RSA-SHA1 named beside an EC key", xc::replaceAll(byEc, ecdsa, kRsaSha1),
       "SignatureMethod rsa-sha1 needs an RSA key, and the signer's certificate holds an EC key"},
  };
  for (const auto& c : cases) {
    auto checks = xc::verifyCfes(c.doc, {});
    ASSERT_EQ(checks.size(), 1u) << c.name;
    EXPECT_FALSE(checks[0].ok) << c.name;
    EXPECT_EQ(checks[0].reason.rfind(c.reason, 0), 0u) << c.name << ": " << checks[0].reason;
    EXPECT_EQ(checks[0].reason.find("details=NULL"), std::string::npos) << checks[0].reason;
  }
  // The short key's and the encipherment key's signatures themselves hold.
  for (const auto* cert : {&pki.shortRsa, &pki.encipherOnly}) {
    std::string log;
    EXPECT_TRUE(xctest::xmlsecVerify(xctest::elementsOf(signedBy(*cert, kCompanyRuc), "CFE").at(0), trustCa(), &log))
        << log;
  }
}

// The algorithms of a CFE's signature, each signature made by xmlsec1: RSA
// with SHA-256 (as the library signs with rsa-sha256) or stronger passes,
// as RSA-SHA1 does; MD5, SHA-224 and DSA fail. Our own RSA-SHA256 CFEs pass.
TEST_F(VerifyTest, SignatureAlgorithmsWeakerThanSha1OrOtherFail) {
  const std::string more = "http://www.w3.org/2001/04/xmldsig-more#";
  const std::string xmlenc = "http://www.w3.org/2001/04/xmlenc#";
  const std::string sha1 = "http://www.w3.org/2000/09/xmldsig#sha1";
  ASSERT_EQ(xctest::run("openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:2048 -out dsa-params.pem "
                        "&& openssl req -x509 -newkey dsa:dsa-params.pem -nodes -keyout dsa.key -out dsa.pem "
                        "-subj /serialNumber=RUC217777770013/CN=DSA -days 30 2>/dev/null"),
            0);
  xctest::TestCert dsa;
  dsa.pem = scratch.file("dsa.pem");
  dsa.keyPem = scratch.file("dsa.key");
  struct Case {
    std::string name, method, digest;
    const xctest::TestCert* cert;
    std::string reason;  // empty: it passes
  } cases[] = {
      {"RSA-SHA256, SHA-256", more + "rsa-sha256", xmlenc + "sha256", &pki.other, ""},
      {"RSA-SHA512, SHA-512", more + "rsa-sha512", xmlenc + "sha512", &pki.other, ""},
      {"RSA-SHA256, SHA-1", more + "rsa-sha256", sha1, &pki.other, ""},
      {"RSA-MD5", more + "rsa-md5", more + "md5", &pki.other, "signature cannot be checked: transform is disabled"},
      {"an MD5 digest", more + "rsa-sha256", more + "md5", &pki.other,
       "signature cannot be checked: transform is disabled"},
      {"a SHA-224 digest", more + "rsa-sha256", more + "sha224", &pki.other,
       "signature cannot be checked: transform is disabled"},
      {"RSA-SHA224", more + "rsa-sha224", sha1, &pki.other, "signature cannot be checked: transform is disabled"},
      {"DSA", "http://www.w3.org/2000/09/xmldsig#dsa-sha1", sha1, &dsa,
       "SignatureMethod dsa-sha1 is not accepted: CFE signatures are RSA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tmpl =
        xc::replaceAll(cfeTemplate("9", "", kIssuerSerialAndCert, kOtherRuc, "", c.method), sha1, c.digest);
    const std::string signedCfe = byXmlsec1(tmpl, *c.cert);
    ASSERT_NE(signedCfe.find("<ds:SignatureValue>"), std::string::npos) << signedCfe;
    const auto lines = verify(signedCfe);
    ASSERT_EQ(lines.size(), 1u);
    if (c.reason.empty())
      EXPECT_EQ(lines[0], "111 B 9 ok");
    else
      EXPECT_EQ(lines[0].rfind("111 B 9 " + c.reason, 0), 0u) << lines[0];
  }

  const std::string sha256 = [&] {
    xctest::EnvironmentGuard environment(xctest::copyOfDefault());
    xc::platform::updateSettings([](xc::platform::Settings& s) { s.signatureAlgorithm = "rsa-sha256"; });
    return ours(2);
  }();
  ASSERT_NE(sha256.find(more + "rsa-sha256"), std::string::npos);
  EXPECT_EQ(verify(sha256), (std::vector<std::string>{"101 A 1 ok", "101 A 2 ok"}));
  EXPECT_TRUE(xc::acceptedSignatureMethod(more + "rsa-sha256"));
  EXPECT_TRUE(xc::acceptedSignatureMethod("http://www.w3.org/2000/09/xmldsig#rsa-sha1"));
  EXPECT_FALSE(xc::acceptedSignatureMethod(more + "rsa-md5"));
  EXPECT_FALSE(xc::acceptedSignatureMethod("http://www.w3.org/2000/09/xmldsig#hmac-sha1"));
  EXPECT_FALSE(xc::acceptedSignatureMethod("http://www.w3.org/2000/09/xmldsig#dsa-sha1"));
  EXPECT_TRUE(xc::acceptedDigestMethod(xmlenc + "sha256"));
  EXPECT_TRUE(xc::acceptedDigestMethod(sha1));
  EXPECT_FALSE(xc::acceptedDigestMethod(more + "md5"));
  EXPECT_FALSE(xc::acceptedDigestMethod(more + "sha224"));
}

// The fields of a verdict come from the CFE's signed tree: neither a comment
// nor an Object inside the Signature changes them.
TEST_F(VerifyTest, FieldsComeFromTheSignedTree) {
  const std::string doc = ours(1);
  const std::string object = "<Object><FchEmis>1999-01-01</FchEmis><Nro>77</Nro></Object>";
  struct Case {
    std::string name, doc;
    bool ok;
  } cases[] = {
      {"a comment before the fields", xc::replaceAll(doc, "<IdDoc>", "<IdDoc><!--<FchEmis>1999-01-01</FchEmis>-->"), true},
      {"an Object at the end of the Signature", xc::replaceAll(doc, "</KeyInfo>", "</KeyInfo>" + object), true},
  };
  for (const auto& c : cases) {
    auto checks = xc::verifyCfes(c.doc, {});
    ASSERT_EQ(checks.size(), 1u) << c.name;
    EXPECT_EQ(checks[0].ok, c.ok) << c.name << ": " << checks[0].reason;
    EXPECT_EQ(checks[0].fchEmis, "2026-12-22") << c.name;
    EXPECT_EQ(checks[0].nro, "1") << c.name;
  }
}

// Signers take a CFE out of its envelope both ways: as a document of its own
// (DGI's example envelope is signed so) or in place, its subtree
// canonicalized with the namespaces and xml: attributes in scope there.
// Both verify.
TEST_F(VerifyTest, NamespacesInScopeFromTheEnvelope) {
  // Signed by xmlsec1 with the declarations on the CFE, which then move to the envelope.
  const std::string declarations = " xmlns:otro=\"urn:otro\" xml:lang=\"es\"";
  const std::string signedAlone =
      withoutDeclaration(byXmlsec1(cfeTemplate("3", "", kIssuerSerialAndCert, kOtherRuc, declarations), pki.other));
  const std::string inPlace = "<EnvioCFE version=\"1.0\"" + declarations + " xmlns=\"http://cfe.dgi.gub.uy\">" +
                              xc::replaceAll(signedAlone, declarations, "") + "</EnvioCFE>";
  EXPECT_EQ(verify(signedAlone), (std::vector<std::string>{"111 B 3 ok"}));
  EXPECT_EQ(verify(inPlace), (std::vector<std::string>{"111 B 3 ok"}));
  // One declaration short, or another language, is another document.
  EXPECT_NE(verify(xc::replaceAll(inPlace, " xml:lang=\"es\"", ""))[0].find("digest does not match"), std::string::npos);
  EXPECT_NE(verify(xc::replaceAll(inPlace, "xml:lang=\"es\"", "xml:lang=\"en\""))[0].find("digest does not match"),
            std::string::npos);

}

// DGI's example envelope verifies as it stands: each CFE's KeyInfo names its
// signer by issuer and serial only, and the Caratula carries the certificate
// (of 2016, with a 1024-bit key, as they were then).
TEST_F(VerifyTest, DgiExampleEnvelopeVerifiesWithItsCaratula) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  const std::string sample = xc::readstringfromfile(XCRYPTO_DGI_MATERIAL "/samples/Sob_219999830019_Ej_Mod_19072016.xml");
  ASSERT_FALSE(sample.empty());
  auto checks = xc::verifyCfes(sample, {});
  ASSERT_EQ(checks.size(), 8u);
  for (const auto& c : checks) {
    EXPECT_TRUE(c.ok) << c.tipo << ": " << c.reason;
    EXPECT_EQ(c.signerRuc, "219999830019");
    EXPECT_EQ(c.rucEmisor, "219999830019");
    EXPECT_EQ(c.tmstFirma, "2016-07-19T15:56:20-03:00");
  }
  writeText("ejemplo.xml", sample);
  std::string out;
  EXPECT_EQ(cli("verify ejemplo.xml", &out), 0) << out << err();

  // Without the Caratula's certificate nothing names the signer; a Caratula
  // certificate that cannot be read is said.
  const std::string base64 = xc::getvalue(xc::gettoken(sample, "DGICFE:X509Certificate", 1));
  checks = xc::verifyCfes(xc::replaceAll(sample, base64, ""), {});
  ASSERT_EQ(checks.size(), 8u);
  EXPECT_EQ(checks[0].reason.rfind("signer certificate not found", 0), 0u) << checks[0].reason;
  std::string error;
  checks = xc::verifyCfes(xc::replaceAll(sample, base64, "AAAA"), {}, &error);
  EXPECT_EQ(error, "the Caratula's X509Certificate cannot be read");
  ASSERT_EQ(checks.size(), 8u);
  EXPECT_FALSE(checks[0].ok);
}

// One verification of document after document, each from the tree its
// caller read, gives what verifyCfes gives for each: the signers given (a
// file, or a certificate's DER without a file) serve every document, a
// Caratula's certificate only its own, and what cannot be read is said.
TEST_F(VerifyTest, ASessionVerifiesEachReadDocumentAsVerifyCfes) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  const std::string theirs = byXmlsec1(cfeTemplate("8", "", kIssuerSerialOnly, kCompanyRuc), pki.company);
  const std::string tampered = xc::replaceAll(ours(2), "<Nro>2</Nro>", "<Nro>3</Nro>");
  const std::string sample = xc::readstringfromfile(XCRYPTO_DGI_MATERIAL "/samples/Sob_219999830019_Ej_Mod_19072016.xml");
  const std::string base64 = xc::getvalue(xc::gettoken(sample, "DGICFE:X509Certificate", 1));
  const std::string noCaratula = xc::replaceAll(sample, base64, "");
  const std::string documents[] = {theirs, sample, noCaratula, tampered, theirs};
  ASSERT_EQ(xctest::run("openssl x509 -in " + pki.company.pem + " -outform DER -out empresa.der"), 0);
  const std::string der = xc::readstringfromfile(scratch.file("empresa.der"));

  struct Case {
    std::vector<std::string> files;      // the options' signer files
    std::vector<std::string_view> ders;  // the certificates given
    std::vector<std::string> sameFiles;  // the signer files verifyCfes is given for the same verdicts
    std::string notes;                   // what the signers that cannot be read leave in the error
  };
  const Case cases[] = {
      {{}, {}, {}, ""},
      {{pki.company.pem}, {}, {pki.company.pem}, ""},
      {{}, {der}, {pki.company.pem}, ""},
      {{}, {"not a certificate", der}, {pki.company.pem}, "a signer's certificate given cannot be read"},
      {{scratch.file("missing.pem")}, {}, {scratch.file("missing.pem")},
       "cannot read a certificate from " + scratch.file("missing.pem")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files.empty() ? std::to_string(c.ders.size()) + " given" : c.files[0]);
    xc::detail::CfeVerifier session({.signerCertificates = c.files, .caFile = ""}, c.ders);
    for (const std::string& document : documents) {
      xc::xml::Reading reading = xc::xml::read(document);
      ASSERT_TRUE(reading.doc);
      std::string error, expectedError;
      std::vector<std::string> lines;
      for (const auto& check : session.verify(reading.doc.get(), &error))
        lines.push_back(check.tipo + " " + check.serie + " " + check.nro + " " + (check.ok ? "ok" : check.reason));
      EXPECT_EQ(lines, verify(document, {.signerCertificates = c.sameFiles, .caFile = ""}, &expectedError));
      EXPECT_EQ(lines.size(), document == sample || document == noCaratula ? 8u : document == theirs ? 1u : 2u);
      if (c.notes.empty()) {
        EXPECT_EQ(error, expectedError);
      } else {
        EXPECT_EQ(error.rfind(c.notes, 0), 0u) << error;
      }
    }
  }
  // The Caratula's certificate of one document names no signer of the next.
  xc::detail::CfeVerifier session({});
  for (const std::string& document : {sample, noCaratula}) {
    xc::xml::Reading reading = xc::xml::read(document);
    const auto checks = session.verify(reading.doc.get());
    ASSERT_EQ(checks.size(), 8u);
    EXPECT_EQ(checks[0].ok, document == sample) << checks[0].reason;
  }
  // A tree without a CFE is said as verifyCfes says it.
  xc::xml::Reading none = xc::xml::read("<Lote/>");
  std::string error;
  EXPECT_TRUE(session.verify(none.doc.get(), &error).empty());
  EXPECT_EQ(error, "no CFE in the document");
}

// What reaches the user is a reason it can act on: never libxml2's advice
// to use an option of its own, never xmlsec's "details=NULL".
TEST_F(VerifyTest, ReasonsAreTheUsers) {
  std::string deep;
  for (int i = 0; i < 300; ++i) deep += "<a>";
  std::string error;
  EXPECT_TRUE(verify(deep + "<CFE/>", {}, &error).empty());
  EXPECT_EQ(error.find("XML_PARSE"), std::string::npos) << error;
  EXPECT_NE(error.find("beyond the reader's bounds on depth and size"), std::string::npos) << error;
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
  const std::time_t now = std::time(nullptr);
  const std::string doc = ours(2, tmstFirma(now));
  writeText("sobre.xml", doc);
  writeText("tocado.xml", replaceAfter(doc, doc.rfind("<CFE "), "molido", "molidO"));
  writeText("sin.xml", "<EnvioCFE>" + xc::ConvertUTF8(sampleCfe(1)) + "</EnvioCFE>");
  writeText("nada.xml", "<EnvioCFE><Caratula/></EnvioCFE>");
  writeText("solo.xml", byXmlsec1(cfeTemplate("8", "", kIssuerSerialOnly, kCompanyRuc), pki.company));
  std::filesystem::create_directory("firmantes");
  std::filesystem::copy_file(pki.company.pem, "firmantes/empresa.pem");
  // What every line of the company's CFEs ends with: the signing time and the signer.
  const std::string signer = "; signer RUC 214563210012, CN=Empresa de Prueba,serialNumber=RUC214563210012,O=Empresa "
                             "\xC3\x91" "and\xC3\xBA S.A.,C=UY\n";
  const std::string tail = "; TmstFirma " + xc::isoTimestamp(now) + signer;
  const std::string validity = "valid from " + xc::isoTimestamp(pki.company.notBefore) + " to " +
                               xc::isoTimestamp(pki.company.notAfter);

  // Without trust anchors a passing line says the chain was not checked, and
  // standard error says so once.
  const std::string unchecked = "ok (chain not checked: no --ca)";
  const std::string note = "xcrypto: verify: the signers' certificates were not authenticated (no --ca, "
                           "XCRYPTO_CA_FILE is not set): \"ok\" means intact and signed with a certificate that "
                           "names the issuer's RUC\n";
  std::string out;
  EXPECT_EQ(cli("verify sobre.xml", &out), 0) << err();
  EXPECT_EQ(out, "101 A 1 " + unchecked + tail + "101 A 2 " + unchecked + tail);
  EXPECT_EQ(err(), note);
  EXPECT_EQ(cli("verify < sobre.xml", &out), 0) << err();
  EXPECT_EQ(out, "101 A 1 " + unchecked + tail + "101 A 2 " + unchecked + tail);
  EXPECT_EQ(cli("verify --ca " + pki.caPem + " sobre.xml", &out), 0) << err();
  EXPECT_EQ(out, "101 A 1 ok" + tail + "101 A 2 ok" + tail);
  EXPECT_EQ(err(), "");
  EXPECT_EQ(cli("verify --ca " + otherCa() + " sobre.xml", &out), 1);
  const std::string chain = "certificate chain at TmstFirma " + xc::isoTimestamp(now) +
                            ": unable to get local issuer certificate, at the signer's certificate, " + validity;
  EXPECT_EQ(out, "101 A 1 " + chain + tail + "101 A 2 " + chain + tail);

  EXPECT_EQ(cli("verify tocado.xml", &out), 1);
  EXPECT_EQ(out, "101 A 1 " + unchecked + tail + "101 A 2 digest does not match: the CFE was changed after signing" +
                     tail);

  EXPECT_EQ(cli("verify solo.xml", &out), 1);
  EXPECT_EQ(out.rfind("111 B 8 signer certificate not found (X509SerialNumber ", 0), 0u) << out;
  EXPECT_TRUE(out.ends_with("; TmstFirma -; signer -\n")) << out;
  EXPECT_EQ(err(), "");
  EXPECT_EQ(cli("verify --signer-cert " + pki.legacy.pem + " --signer-cert firmantes solo.xml", &out), 0) << err();
  EXPECT_EQ(out, "111 B 8 " + unchecked + "; TmstFirma -" + signer);

  // An unsigned CFE is a failing verdict; a document without CFEs says so.
  EXPECT_EQ(cli("verify sin.xml", &out), 1);
  EXPECT_EQ(out, "101 A 1 unsigned CFE: it holds no Signature; TmstFirma -; signer -\n");
  EXPECT_EQ(cli("verify nada.xml", &out), 1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err(), "xcrypto: verify: no CFE in the document\n");
  EXPECT_EQ(cli("verify --ca falta.pem sobre.xml", &out), 1);
  EXPECT_EQ(err(), "xcrypto: verify: cannot read falta.pem\n");
  EXPECT_EQ(cli("verify sobre.xml", &out, "XCRYPTO_CA_FILE=falta.pem"), 1);
  EXPECT_EQ(err(), "xcrypto: verify: cannot read falta.pem\n");
  EXPECT_EQ(cli("verify falta.xml", &out), 1);
  EXPECT_EQ(err(), "xcrypto: cannot read falta.xml: No such file or directory\n");

  // Many files in one run: each line begins with its file; one that cannot be
  // read or holds no CFE is said on standard error and the others go on.
  EXPECT_EQ(cli("verify sobre.xml tocado.xml falta.xml nada.xml - < sin.xml", &out), 1);
  EXPECT_EQ(out, "sobre.xml: 101 A 1 " + unchecked + tail + "sobre.xml: 101 A 2 " + unchecked + tail +
                     "tocado.xml: 101 A 1 " + unchecked + tail +
                     "tocado.xml: 101 A 2 digest does not match: the CFE was changed after signing" + tail +
                     "-: 101 A 1 unsigned CFE: it holds no Signature; TmstFirma -; signer -\n");
  EXPECT_EQ(err(), "xcrypto: cannot read falta.xml: No such file or directory\n"
                   "xcrypto: verify: nada.xml: no CFE in the document\n" + note);
  EXPECT_EQ(cli("verify --ca " + pki.caPem + " sobre.xml sobre.xml", &out), 0) << err();
  EXPECT_EQ(out, "sobre.xml: 101 A 1 ok" + tail + "sobre.xml: 101 A 2 ok" + tail + "sobre.xml: 101 A 1 ok" + tail +
                     "sobre.xml: 101 A 2 ok" + tail);

  for (std::string args : {"verify - -", "verify --ca", "verify --otra sobre.xml"}) EXPECT_EQ(cli(args), 2) << args;
  EXPECT_EQ(cli("verify --help", &out), 0);
  EXPECT_NE(out.find("--signer-cert"), std::string::npos);
}

// A CFE that `xcrypto sign` signs verifies with `xcrypto verify` and xmlsec1,
// whatever form its elements are written in; a CFE already in canonical form
// is signed byte for byte as the library signs it.
TEST_F(VerifyTest, WhatTheToolSignsVerifies) {
  ASSERT_EQ(xctest::run("cp " + pki.company.pem + " empresa.pem && cp " + pki.company.pfx + " empresa.pfx"), 0);
  writeText("clave.txt", pki.company.password + "\n");
  const std::string tmst = tmstFirma(std::time(nullptr));
  struct Case {
    std::string name, extra;
    bool canonical;  // already in canonical form
  } cases[] = {
      {"canonical", "<Extra></Extra>", true},
      {"an empty-element tag", "<Extra/>", false},
      {"attributes out of order, blanks in the tag", "<Extra b=\"2\"  a=\"1\" ></Extra>", false},
      {"a > in text", "<Extra>a > b</Extra>", false},
      {"a comment", "<Extra><!-- nota --></Extra>", false},
      {"a superfluous declaration", "<Extra xmlns=\"http://cfe.dgi.gub.uy\"></Extra>", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string doc = "<EnvioCFE>" + sampleCfe(1, tmst + c.extra) + "</EnvioCFE>";
    writeText("entrada.xml", doc);
    std::string signedText, out;
    ASSERT_EQ(cli("--cert empresa.pem --password-file clave.txt sign entrada.xml > firmado.xml"), 0) << err();
    signedText = xc::readstringfromfile(scratch.file("firmado.xml"));
    EXPECT_EQ(cli("verify --ca " + pki.caPem + " firmado.xml", &out), 0) << out;
    std::string log;
    EXPECT_TRUE(xctest::xmlsecVerify(xctest::elementsOf(signedText, "CFE").at(0), trustCa(), &log)) << log;
    // The library's own bytes: the same for canonical input; for any other, a signature no verifier accepts.
    const std::string library = xc::xCryptoSign(1, doc, "CFE", 0);
    EXPECT_EQ(library == signedText, c.canonical);
    if (!c.canonical) {
      EXPECT_FALSE(xctest::xmlsecVerify(xctest::elementsOf(library, "CFE").at(0), trustCa()));
    }
  }
  // An element that is not XML on its own is not signed, and the tool says why.
  writeText("suelto.xml", "<EnvioCFE xmlns:p=\"urn:p\">" + sampleCfe(1, "<p:Extra></p:Extra>") + "</EnvioCFE>");
  EXPECT_EQ(cli("--cert empresa.pem --password-file clave.txt sign suelto.xml"), 1);
  EXPECT_EQ(err(), "xcrypto: sign: suelto.xml not signed: the element CFE cannot be signed in canonical form: a "
                   "namespace prefix is not declared (line 1: Namespace prefix p on Extra is not defined)\n");
}

}  // namespace

namespace {

// --- Who vouches for the signer -------------------------------------------------------

// The options of verifyDocument with trust anchors, or with DGI's certificate.
xc::formats::DocumentVerifyOptions anchors(const std::string& caFile) {
  xc::formats::DocumentVerifyOptions options;
  options.caFile = caFile;
  return options;
}
xc::formats::DocumentVerifyOptions dgiCertificate(const std::string& file) {
  xc::formats::DocumentVerifyOptions options;
  options.dgiCertificate = file;
  return options;
}

// A forgery that copies the company's certificate (subject, issuer, serial,
// validity) with a key of its own passes every check but the chain: without
// trust anchors its CFE is as "ok" as the company's own, and only the line's
// wording and the note tell that the signer was not authenticated; with them
// (--ca or XCRYPTO_CA_FILE) it fails, and the company's passes.
TEST_F(VerifyTest, ForgedSignerIsCaughtOnlyByTrustAnchors) {
  const xctest::TestCert forged = pki.forge(pki.company, "falsa", scratch.path());
  const std::string tmst = xc::isoTimestamp(std::time(nullptr));
  auto cfeBy = [&](const xctest::TestCert& cert) {
    return withCertificate(byXmlsec1(cfeTemplate("5", tmst, kIssuerSerialOnly, kCompanyRuc), cert), cert.pem);
  };
  // The same CFE in an envelope whose Caratula carries the signer's
  // certificate, KeyInfo naming it by issuer and serial only.
  auto envelopeBy = [&](const xctest::TestCert& cert) {
    std::string pem = xc::readstringfromfile(cert.pem);
    const size_t begin = pem.find('\n') + 1;
    return "<EnvioCFE xmlns=\"http://cfe.dgi.gub.uy\" version=\"1.0\"><Caratula><X509Certificate>" +
           pem.substr(begin, pem.find("-----END") - begin) + "</X509Certificate></Caratula>" +
           withoutDeclaration(byXmlsec1(cfeTemplate("6", tmst, kIssuerSerialOnly, kCompanyRuc), cert)) +
           "</EnvioCFE>";
  };
  writeText("falsa-keyinfo.xml", cfeBy(forged));
  writeText("falsa-caratula.xml", envelopeBy(forged));
  writeText("buena-keyinfo.xml", cfeBy(pki.company));
  writeText("buena-caratula.xml", envelopeBy(pki.company));

  // The library alone: the forgery's verdicts are those of the company's.
  for (const char* file : {"falsa-keyinfo.xml", "falsa-caratula.xml", "buena-keyinfo.xml", "buena-caratula.xml"}) {
    SCOPED_TRACE(file);
    const auto checks = xc::verifyCfes(xc::readstringfromfile(scratch.file(file)), {});
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_TRUE(checks[0].ok) << checks[0].reason;
    const auto document = xc::formats::verifyDocument(xc::readstringfromfile(scratch.file(file)), anchors(""));
    EXPECT_TRUE(document.ok) << document.reason;
    EXPECT_FALSE(document.authenticated);
  }

  const std::string note = "xcrypto: verify: the signers' certificates were not authenticated (no --ca, "
                           "XCRYPTO_CA_FILE is not set): \"ok\" means intact and signed with a certificate that "
                           "names the issuer's RUC\n";
  struct Case {
    const char* file;
    bool genuine;
  } cases[] = {{"falsa-keyinfo.xml", false}, {"falsa-caratula.xml", false},
               {"buena-keyinfo.xml", true}, {"buena-caratula.xml", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::string out;
    EXPECT_EQ(cli(std::string("verify ") + c.file, &out), 0) << err();
    EXPECT_NE(out.find(" ok (chain not checked: no --ca); TmstFirma " + tmst), std::string::npos) << out;
    EXPECT_EQ(err(), note);
    for (const auto& [args, settings] :
         {std::pair<std::string, std::string>{"verify --ca " + pki.caPem + " ", ""},
          std::pair<std::string, std::string>{"verify ", "XCRYPTO_CA_FILE=" + pki.caPem}}) {
      SCOPED_TRACE(args + settings);
      EXPECT_EQ(cli(args + c.file, &out, settings), c.genuine ? 0 : 1) << out << err();
      EXPECT_EQ(err(), "");
      if (c.genuine) {
        EXPECT_NE(out.find(" ok; TmstFirma " + tmst), std::string::npos) << out;
      } else {
        EXPECT_NE(out.find(" certificate chain at TmstFirma " + tmst + ": certificate signature failure"),
                  std::string::npos)
            << out;
      }
    }
  }
  // The library's setting is the default of verifyDocument.
  xctest::EnvironmentGuard guard;
  xc::platform::updateSettings([&](xc::platform::Settings& s) { s.caFile = pki.caPem; });
  const auto forgery = xc::formats::verifyDocument(xc::readstringfromfile(scratch.file("falsa-keyinfo.xml")));
  EXPECT_FALSE(forgery.ok);
  EXPECT_EQ(forgery.fault, xc::CfeCheck::Fault::kCertificate);
  const auto genuine = xc::formats::verifyDocument(xc::readstringfromfile(scratch.file("buena-keyinfo.xml")));
  EXPECT_TRUE(genuine.ok && genuine.authenticated) << genuine.reason;
}

// The daily report is checked as a CFE is: signed by the company whose RUC
// the Caratula names, at TmstFirmaEnv, chained with --ca.
TEST_F(VerifyTest, DailyReportSignedByTheLibraryVerifies) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  auto context = xc::xCrypOpen(pki.company.pem, pki.company.password, xc::Edition::kXcrypto);
  ASSERT_TRUE(context);
  const std::time_t now = std::time(nullptr);
  xc::formats::ReportOptions options;
  options.date = xc::isoTimestamp(now).substr(0, 10);
  options.now = now;
  options.schemaDir = "";
  const auto build = xc::formats::buildReport(*context, std::vector<xc::formats::ReportEntry>{}, options);
  ASSERT_TRUE(build.ok()) << (build.refusals.empty() ? "" : build.refusals[0]);
  writeText("reporte.xml", build.text);

  const auto check = xc::formats::verifyDocument(build.text, anchors(pki.caPem));
  EXPECT_EQ(check.kind, xc::formats::DocumentKind::kReport);
  EXPECT_TRUE(check.ok && check.authenticated) << check.reason;
  EXPECT_EQ(check.name, "Reporte RUCEmisor " + kCompanyRuc + " FechaResumen " + options.date + " SecEnvio 1");
  EXPECT_EQ(check.signerRuc, kCompanyRuc);

  const std::string line = "Reporte RUCEmisor " + kCompanyRuc + " FechaResumen " + options.date + " SecEnvio 1 ";
  std::string out;
  EXPECT_EQ(cli("verify --ca " + pki.caPem + " reporte.xml", &out), 0) << err();
  EXPECT_EQ(out.rfind(line + "ok; TmstFirma " + check.tmstFirma + "; signer RUC " + kCompanyRuc + ", CN=Empresa", 0),
            0u)
      << out;
  EXPECT_EQ(cli("verify reporte.xml", &out), 0) << err();
  EXPECT_EQ(out.rfind(line + "ok (chain not checked: no --ca); ", 0), 0u) << out;
  EXPECT_NE(err().find("not authenticated"), std::string::npos);
  EXPECT_EQ(cli("verify --ca " + otherCa() + " reporte.xml", &out), 1);
  EXPECT_NE(out.find("certificate chain at TmstFirma"), std::string::npos) << out;

  // Tampered, signed by another company, or unsigned: it fails.
  const std::string tampered = replaceAfter(build.text, 0, "<SecEnvio>1<", "<SecEnvio>2<");
  writeText("tocado.xml", tampered);
  EXPECT_EQ(cli("verify reporte.xml tocado.xml", &out), 1);
  EXPECT_NE(out.find("tocado.xml: Reporte RUCEmisor " + kCompanyRuc + " FechaResumen " + options.date +
                     " SecEnvio 2 digest does not match: the report was changed after signing"),
            std::string::npos)
      << out;
  const auto other = xc::formats::verifyDocument(xc::replaceAll(build.text, kCompanyRuc, kOtherRuc), anchors(""));
  EXPECT_FALSE(other.ok);
  const size_t signature = build.text.find("<Signature");
  ASSERT_NE(signature, std::string::npos);
  const auto unsigned_ = xc::formats::verifyDocument(build.text.substr(0, signature) + "</Reporte>", anchors(""));
  EXPECT_FALSE(unsigned_.ok);
  EXPECT_EQ(unsigned_.fault, xc::CfeCheck::Fault::kForm);
  // DGI's example report verifies as it stands.
  const std::string sample =
      xc::readstringfromfile(XCRYPTO_DGI_MATERIAL "/samples/Rep_219000090011_20120511_01_Ej_Mod_27032014.xml");
  const auto dgiSample = xc::formats::verifyDocument(sample, anchors(""));
  EXPECT_TRUE(dgiSample.ok) << dgiSample.reason;
  EXPECT_EQ(dgiSample.signerRuc, "219000090011");
}

// DGI's acknowledgements and CAEs hold with DGI's certificate, and with no
// other; without one they are not taken as checked.
TEST_F(VerifyTest, DgiDocumentsVerifyWithDgiCertificate) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  const std::string ack = xctest::signWithXmlsec(
      xctest::ackSobre("<Estado>AS</Estado><ParamConsulta><Token>dG9rZW4=</Token><Fechahora>" +
                       xc::isoTimestamp(std::time(nullptr)) + "</Fechahora></ParamConsulta>"),
      pki.dgi.keyPem, pki.dgi.pem);
  ASSERT_FALSE(ack.empty());
  // A CAE: DGI's example with its signature made again by the test DGI key.
  std::string cae = xc::readstringfromfile(XCRYPTO_DGI_MATERIAL "/samples/CAE_219999830019_90120000194_e-Ticket.xml");
  const size_t from = cae.find("<Signature"), to = cae.find("</Signature>");
  ASSERT_TRUE(from != std::string::npos && to != std::string::npos);
  const std::string dgiSample = cae;
  cae = xctest::signWithXmlsec(cae.replace(from, to + 12 - from, xctest::kAnswerSignatureTemplate), pki.dgi.keyPem,
                               pki.dgi.pem);
  ASSERT_FALSE(cae.empty());
  writeText("ack.xml", ack);
  writeText("cae.xml", cae);
  writeText("cae-dgi.xml", dgiSample);
  writeText("ack-tocado.xml", replaceAfter(ack, 0, "<Estado>AS<", "<Estado>BS<"));
  writeText("cae-tocado.xml", replaceAfter(cae, 0, "<ns0:HNro>145778<", "<ns0:HNro>945778<"));

  struct Case {
    const char* file;
    std::string name;
  } cases[] = {
      {"ack.xml", "ACKSobre IDEmisor "},
      {"cae.xml", "CAE NA 90120000194 TCFE 101 Serie B 1-145778 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::string out;
    EXPECT_EQ(cli("verify --dgi-cert " + pki.dgi.pem + " " + c.file, &out), 0) << out << err();
    EXPECT_EQ(out.rfind(c.name, 0), 0u) << out;
    EXPECT_NE(out.find(" ok; TmstFirma "), std::string::npos) << out;
    EXPECT_EQ(err(), "");
    EXPECT_EQ(cli(std::string("verify ") + c.file, &out, "XCRYPTO_DGI_CERT=" + pki.dgi.pem), 0) << out << err();
    EXPECT_EQ(cli("verify --dgi-cert " + pki.other.pem + " " + c.file, &out), 1) << out;
    EXPECT_EQ(out.find(" ok; "), std::string::npos) << out;
    EXPECT_EQ(cli(std::string("verify ") + c.file, &out), 1) << out;
    EXPECT_NE(out.find(" not checked: no DGI certificate"), std::string::npos) << out;
  }
  std::string out;
  EXPECT_EQ(cli("verify --dgi-cert " + pki.dgi.pem + " ack-tocado.xml", &out), 1);
  EXPECT_NE(out.find("Estado BS "), std::string::npos) << out;
  EXPECT_EQ(cli("verify --dgi-cert " + pki.dgi.pem + " cae-tocado.xml", &out), 1);
  EXPECT_NE(out.find("the CAE's signature does not hold"), std::string::npos) << out;
  // DGI's own example holds with its own certificate, which is not the one given.
  EXPECT_EQ(cli("verify --dgi-cert " + pki.dgi.pem + " cae-dgi.xml", &out), 1);
  EXPECT_NE(out.find("signed by a certificate that is not DGI's"), std::string::npos) << out;
  EXPECT_EQ(cli("verify --dgi-cert falta.pem ack.xml", &out), 1);
  EXPECT_EQ(err(), "xcrypto: verify: cannot read falta.pem\n");

  // The library: the kinds, the names, and what vouches for them.
  auto check = xc::formats::verifyDocument(ack, dgiCertificate(pki.dgi.pem));
  EXPECT_EQ(check.kind, xc::formats::DocumentKind::kAckSobre);
  EXPECT_TRUE(check.ok && check.authenticated) << check.reason;
  EXPECT_NE(check.signerSubject.find("CERT_DGI_EFACTURA"), std::string::npos) << check.signerSubject;
  check = xc::formats::verifyDocument(cae, dgiCertificate(pki.other.pem));
  EXPECT_EQ(check.kind, xc::formats::DocumentKind::kCae);
  EXPECT_FALSE(check.ok || check.authenticated);
  check = xc::formats::verifyDocument(ack, dgiCertificate(""));
  EXPECT_FALSE(check.ok);
  EXPECT_EQ(check.fault, xc::CfeCheck::Fault::kSignature);

  // The document is read once, its kind and verdict from the same tree: what
  // is wrong with one of DGI's documents is said in the text readers' words.
  struct Faulty {
    const char* what;
    std::string text;
    xc::formats::DocumentKind kind;
  } faulty[] = {
      {"a prefix not declared", "<ACKSobre><x:Estado>AS</x:Estado></ACKSobre>", xc::formats::DocumentKind::kAckSobre},
      {"unsigned", "<ACKCFE><IDEmisor>1</IDEmisor></ACKCFE>", xc::formats::DocumentKind::kAckCfe},
      {"a CAE's prefix not declared", "<CAE><y:DA/></CAE>", xc::formats::DocumentKind::kCae},
      {"a CAE without DA", "<CAE><TmstFrma>x</TmstFrma></CAE>", xc::formats::DocumentKind::kCae},
      {"the signed CAE touched", replaceAfter(cae, 0, "<ns0:HNro>145778<", "<ns0:HNro>945778<"),
       xc::formats::DocumentKind::kCae},
  };
  for (const Faulty& f : faulty) {
    SCOPED_TRACE(f.what);
    check = xc::formats::verifyDocument(f.text, dgiCertificate(pki.dgi.pem));
    EXPECT_EQ(check.kind, f.kind);
    EXPECT_FALSE(check.ok || check.authenticated);
    if (f.kind == xc::formats::DocumentKind::kCae) {
      std::string why;
      EXPECT_FALSE(xc::formats::readCae(f.text, &why));
      EXPECT_EQ(check.reason, why);
    } else {
      const auto answer = xc::formats::readDgiAnswer(f.text, {.dgiCertificate = pki.dgi.pem});
      EXPECT_EQ(check.reason, answer.error.empty() ? "unsigned: the acknowledgement holds no Signature" : answer.error);
    }
  }
}

}  // namespace

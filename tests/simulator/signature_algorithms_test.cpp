// xcrypto-dgi and the signature algorithms: requests signed with RSA-SHA1 or
// RSA-SHA256 are served, anything weaker or other is refused; and reception
// payloads whose text holds references ("A&amp;B", "&lt;") reach the
// service as the well-formed documents they are.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <filesystem>
#include <optional>
#include <tuple>

#include "base/text.h"
#include "capture.h"
#include "checkers.h"
#include "dgi_process.h"
#include "dgi_requests.h"
#include "environment_guard.h"
#include "pki/convert.h"
#include "pki/elements.h"
#include "platform/settings.h"
#include "services/dgi_call.h"
#include "signing/cfe_signature.h"
#include "signing/context.h"
#include "signing/edition.h"
#include "signing/signature_algorithm.h"
#include "test_pki.h"

namespace {

using xctest::DgiProcess;
using xctest::HttpAnswer;
using xctest::valueOf;

constexpr const char* kReception = "/efactura/ws_efactura";
constexpr const char* kConsultation = "/efactura/ws_consultas";
const std::string kRefused = "the signature does not use exclusive canonicalization, RSA-SHA1 or RSA-SHA256";
const std::string kVerifyBody = "--id-attr:Id http://schemas.xmlsoap.org/soap/envelope/:Body";

// replaced gives the text with its first `from` replaced (the test fails when there is none).
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// resignedWith gives the request with its SignatureMethod and DigestMethod
// named anew and its body digest and signature made by them for real (by
// OpenSSL's digests `digestMd` and `signatureMd`), so that only the
// algorithms differ.
std::string resignedWith(std::string request, const std::string& method, const std::string& digest,
                         const char* digestMd, const char* signatureMd, const std::string& keyPemFile) {
  request = replaced(request, xc::gettoken(request, "SignatureMethod", 1),
                     "<SignatureMethod Algorithm=\"" + method + "\"></SignatureMethod>");
  request = replaced(request, xc::gettoken(request, "DigestMethod", 1),
                     "<DigestMethod Algorithm=\"" + digest + "\"></DigestMethod>");
  const std::string body = xc::gettoken(request, "s:Body", 1);
  request = replaced(request, xc::gettoken(request, "DigestValue", 1),
                     "<DigestValue>" + xctest::digestBase64(body, digestMd) + "</DigestValue>");
  const std::string signedInfo = xc::gettoken(request, "SignedInfo", 1);
  FILE* f = std::fopen(keyPemFile.c_str(), "r");
  EVP_PKEY* key = f != nullptr ? PEM_read_PrivateKey(f, nullptr, nullptr, nullptr) : nullptr;
  if (f != nullptr) std::fclose(f);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char signature[1024];
  size_t length = sizeof signature;
  const bool ok = key != nullptr &&
                  EVP_DigestSignInit(ctx, nullptr, EVP_get_digestbyname(signatureMd), nullptr, key) == 1 &&
                  EVP_DigestSign(ctx, signature, &length, reinterpret_cast<const unsigned char*>(signedInfo.data()),
                                 signedInfo.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  EXPECT_TRUE(ok);
  return replaced(request, xc::gettoken(request, "SignatureValue", 1),
                  "<SignatureValue>" +
                      xc::cnvB64StrFromBytes(std::string_view(reinterpret_cast<char*>(signature), length)) +
                      "</SignatureValue>");
}

class SignatureAlgorithmsServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    xc::decpki();
    environment.emplace();  // the built-in settings and edition
    namespace fs = std::filesystem;
    fs::copy_file(pki.company.pem, scratch.file("empresa.pem"));
    fs::copy_file(pki.company.pfx, scratch.file("empresa.pfx"));
    ASSERT_FALSE(xc::xCrypCreate(scratch.file("empresa.pem"), pki.company.password).empty());
    ca = scratch.file("dgi-ca.pem");
    service = std::make_unique<DgiProcess>(
        std::vector<std::string>{"--write-ca", ca, "--trust-ca", pki.caPem, "--store", scratch.file("store"),
                                 "--answer-delay", "0"});
    ASSERT_FALSE(service->base.empty()) << "xcrypto-dgi did not start";
  }
  void TearDown() override {
    xc::xCrypClose();
    environment.reset();
    if (service) {
      EXPECT_EQ(service->stop(), 0);
    }
  }

  HttpAnswer post(const std::string& action, const std::string& request) {
    const bool reception = action == "sobre" || action == "reporte" || action == "estado";
    return xctest::post(*service, ca, reception ? kReception : kConsultation, xctest::dgiSoapAction(action), request);
  }
  HttpAnswer call(const std::string& action, const std::string& payload) {
    const std::string request = xctest::signedRequest(action, payload);
    EXPECT_FALSE(request.empty()) << xc::lastSigningError();
    return post(action, request);
  }

  // storedReport gives the stored report document that holds `marker`, or an empty text.
  std::string storedReport(const std::string& marker) {
    for (const auto& entry : std::filesystem::directory_iterator(scratch.file("store"))) {
      const std::string text = xc::readstringfromfile(entry.path().string());
      if (text.find("<Reporte") != std::string::npos && text.find(marker) != std::string::npos) return text;
    }
    return {};
  }

  const xctest::TestPki& pki = xctest::TestPki::get();
  xctest::ScratchDir scratch;
  xctest::MessageCapture messages;
  std::optional<xctest::EnvironmentGuard> environment;
  std::string ca;
  std::unique_ptr<DgiProcess> service;
};

// Every request signed by either algorithm is served: an envelope of CFEs
// signed so, its state with each CFE accepted, a report and a query.
TEST_F(SignatureAlgorithmsServiceTest, BothAlgorithmsAreServed) {
  int first = 1;
  for (const char* algorithm : {"rsa-sha1", "rsa-sha256"}) {
    SCOPED_TRACE(algorithm);
    ASSERT_TRUE(xc::platform::setTextSetting("signatureAlgorithm", algorithm));
    const std::string envelope = xctest::signedEnvelope(first);
    ASSERT_NE(envelope.find(xc::findSignatureAlgorithm(algorithm)->signatureMethod), std::string::npos);
    HttpAnswer sent = call("sobre", envelope);
    ASSERT_EQ(sent.status, 200) << sent.body;
    const std::string ack = xctest::ackOf(sent.body);
    ASSERT_EQ(valueOf(ack, "Estado"), "AS") << ack;
    HttpAnswer state = call("estado", "<ConsultaEstado><IdReceptor>" + valueOf(ack, "IDReceptor") +
                                          "</IdReceptor><Token>" + valueOf(ack, "Token") + "</Token></ConsultaEstado>");
    ASSERT_EQ(state.status, 200) << state.body;
    const std::vector<std::string> details = xctest::elementsOf(xctest::ackOf(state.body), "ACKCFE_Det");
    ASSERT_EQ(details.size(), 2u) << state.body;
    for (const std::string& detail : details) EXPECT_EQ(valueOf(detail, "Estado"), "AE") << detail;
    const std::string report = xc::xCryptoSign(1,
                                               "<Reporte xmlns=\"http://cfe.dgi.gub.uy\" version=\"1.0\"><Caratula>"
                                               "<RUCEmisor>214563210012</RUCEmisor><FechaResumen>2026-12-22"
                                               "</FechaResumen><SecEnvio>" + std::to_string(first) +
                                                   "</SecEnvio></Caratula></Reporte>",
                                               "Reporte", 1);
    HttpAnswer reported = call("reporte", report);
    ASSERT_EQ(reported.status, 200) << reported.body;
    EXPECT_EQ(valueOf(xctest::ackOf(reported.body), "Estado"), "AR") << reported.body;
    HttpAnswer query = call("statcfe", "<dgi:TipoCFE>101</dgi:TipoCFE><dgi:Serie>A</dgi:Serie><dgi:Nro>" +
                                           std::to_string(first) + "</dgi:Nro>");
    ASSERT_EQ(query.status, 200) << query.body;
    EXPECT_EQ(valueOf(xc::gettoken(query.body, "Ackconsultaestadocfe", 1), "Estado"), "AE") << query.body;
    first += 2;
  }
}

// A request whose signature names anything but RSA-SHA1 or RSA-SHA256 over
// SHA-1 or SHA-256 digests is refused, also when it is signed for real by
// what it names.
TEST_F(SignatureAlgorithmsServiceTest, WeakerOrOtherAlgorithmsAreRefused) {
  const std::string query = "<dgi:TipoCFE>101</dgi:TipoCFE><dgi:Serie>A</dgi:Serie><dgi:Nro>1</dgi:Nro>";
  const std::string dsig = "http://www.w3.org/2000/09/xmldsig#";
  const std::string more = "http://www.w3.org/2001/04/xmldsig-more#";
  const std::string xmlenc = "http://www.w3.org/2001/04/xmlenc#";
  const std::string good = xctest::signedRequest("statcfe", query);
  // Mixed forms of the two are served too, signed for real.
  for (const auto& [method, digest, digestMd, signatureMd] :
       {std::tuple{more + "rsa-sha256", dsig + "sha1", "SHA1", "SHA256"},
        std::tuple{dsig + "rsa-sha1", xmlenc + "sha256", "SHA256", "SHA1"}}) {
    HttpAnswer mixed = post("statcfe", resignedWith(good, method, digest, digestMd, signatureMd, pki.company.keyPem));
    EXPECT_EQ(mixed.status, 200) << mixed.body;
  }
  const struct Case {
    std::string name, request;
  } cases[] = {
      {"RSA-MD5, signed so", resignedWith(good, more + "rsa-md5", more + "md5", "MD5", "MD5", pki.company.keyPem)},
      {"RSA-SHA512, signed so",
       resignedWith(good, more + "rsa-sha512", xmlenc + "sha512", "SHA512", "SHA512", pki.company.keyPem)},
      {"an MD5 digest, signed so",
       resignedWith(good, dsig + "rsa-sha1", more + "md5", "MD5", "SHA1", pki.company.keyPem)},
      {"HMAC", replaced(good, dsig + "rsa-sha1", dsig + "hmac-sha1")},
      {"DSA", replaced(good, dsig + "rsa-sha1", dsig + "dsa-sha1")},
      {"ECDSA", replaced(good, dsig + "rsa-sha1", more + "ecdsa-sha256")},
      {"a SHA-224 digest", replaced(good, dsig + "sha1\"", more + "sha224\"")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpAnswer answer = post("statcfe", c.request);
    EXPECT_EQ(answer.status, 500);
    EXPECT_NE(valueOf(answer.body, "faultstring").find(kRefused), std::string::npos) << answer.body;
  }
  EXPECT_EQ(post("statcfe", good).status, 200);
}

// A report whose text holds references: signed as it stands (mode 2), sent
// as text of xmlData, verified by xmlsec1; the document the service reads
// out of xmlData and stores is the report byte for byte, well-formed, with
// its signature intact, and its text the original one. The answer reaches
// the application through xcall as any answer does.
TEST_F(SignatureAlgorithmsServiceTest, ReportTextWithReferencesArrivesWellFormed) {
  xc::platform::settings().productionUrl = service->base + kReception;
  xc::platform::settings().caBundle = ca;
  const struct Case {
    std::string element, escaped;  // an element whose text holds references, as written
    std::string text;              // its text, as an XML reader reads it
  } cases[] = {
      {"RznSoc", "A&amp;B", "A&B"},
      {"Nota", "1 &lt; 2 &amp;&amp; 3 &gt; 2", "1 < 2 && 3 > 2"},
  };
  int sequence = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.element);
    const std::string marker = "<" + c.element + ">" + c.escaped + "</" + c.element + ">";
    const std::string report = xc::xCryptoSign(
        2,
        "<Reporte version=\"1.0\"><Caratula><RUCEmisor>214563210012</RUCEmisor><FechaResumen>2026-12-22"
        "</FechaResumen><SecEnvio>" + std::to_string(sequence++) + "</SecEnvio>" + marker + "</Caratula></Reporte>",
        "Reporte", 0);
    ASSERT_FALSE(report.empty()) << xc::lastSigningError();
    const std::string request = xctest::signedRequest("reporte", report);
    std::string log;
    EXPECT_TRUE(xctest::xmlsecVerify(request, kVerifyBody + " --pubkey-cert-pem " + pki.company.pem, &log)) << log;

    const std::string answer = xc::xcall("reporte", report);
    EXPECT_EQ(valueOf(answer, "Estado"), "AR") << answer;

    const std::string stored = storedReport(marker);
    ASSERT_EQ(stored, report);
    xctest::writeText(scratch.file("stored.xml"), stored);
    EXPECT_EQ(xctest::run("xmllint --noout --nonet stored.xml 2>&1", &log), 0) << log;
    std::string read;
    ASSERT_EQ(xctest::run("xmllint --xpath \"string(//*[local-name()='" + c.element + "'])\" stored.xml", &read), 0);
    EXPECT_EQ(read, c.text + "\n");
    EXPECT_TRUE(xctest::xmlsecVerify(stored, "--trusted-pem " + pki.caPem, &log)) << log;
  }
}

}  // namespace

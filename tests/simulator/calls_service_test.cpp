// Requests that a verifier reads differently from their bytes, and the
// tool's calls, against xcrypto-dgi, which verifies WS-Security in canonical
// form with libxmlsec1: carriage returns, payloads not in canonical form,
// input files in UTF-8 and in Latin-1, DGI's faults.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "capture.h"
#include "checkers.h"
#include "dgi_process.h"
#include "environment_guard.h"
#include "pki/convert.h"
#include "pki/elements.h"
#include "signing/cfe_signature.h"
#include "signing/context.h"
#include "signing/edition.h"
#include "signing/soap_signature.h"
#include "test_pki.h"

namespace {

using xctest::DgiProcess;
using xctest::HttpAnswer;

constexpr const char* kReception = "/efactura/ws_efactura";
constexpr const char* kConsultation = "/efactura/ws_consultas";

struct Operation {
  const char* action;
  const char* soapAction;
};
constexpr Operation kOperations[] = {
    {"sobre", "http://dgi.gub.uyaction/AWS_EFACTURA.EFACRECEPCIONSOBRE"},
    {"reporte", "http://dgi.gub.uyaction/AWS_EFACTURA.EFACRECEPCIONREPORTE"},
    {"estado", "http://dgi.gub.uyaction/AWS_EFACTURA.EFACCONSULTARESTADOENVIO"},
    {"statcfe", "http://dgi.gub.uyaction/AWS_eFactura_Consultas.EFACCONSULTARESTADOCFE"},
};

std::string soapActionOf(const std::string& action) {
  for (const auto& o : kOperations)
    if (action == o.action) return o.soapAction;
  return {};
}

std::string value(const std::string& text, const std::string& name) {
  return xc::getvalue(xc::gettoken(text, name, 1));
}

// receptionAnswer gives the acknowledgement in a reception response.
std::string receptionAnswer(std::string response) {
  for (size_t at; (at = response.find("&lt;")) != std::string::npos;) response.replace(at, 4, "<");
  return xc::gettoken(response, "xmlData", 1);
}

class CallsServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    xc::decpki();
    xc::selectEdition(xc::Edition::kXcrypto);
    namespace fs = std::filesystem;
    fs::copy_file(pki.company.pem, scratch.file("empresa.pem"));
    fs::copy_file(pki.company.pfx, scratch.file("empresa.pfx"));
    xctest::writeText(scratch.file("clave.txt"), pki.company.password + "\n");
    ASSERT_FALSE(xc::xCrypCreate(scratch.file("empresa.pem"), pki.company.password).empty());
    ca = scratch.file("dgi-ca.pem");
    service = std::make_unique<DgiProcess>(std::vector<std::string>{"--write-ca", ca, "--trust-ca", pki.caPem,
                                                                    "--store", scratch.file("store"), "--env-file",
                                                                    scratch.file("dgi.env"), "--answer-delay", "0"});
    ASSERT_FALSE(service->base.empty()) << "xcrypto-dgi did not start";
  }
  void TearDown() override {
    xc::xCrypClose();
    if (service) {
      EXPECT_EQ(service->stop(), 0);
    }
  }

  // post signs the payload for the action and posts it as the bridge does.
  HttpAnswer post(const std::string& action, const std::string& payload) {
    const std::string envelope = xc::_xCryptoPub->SignSoap(payload, action);
    EXPECT_FALSE(envelope.empty()) << xc::lastSigningError();
    const bool reception = action != "statcfe";
    return xctest::post(*service, ca, reception ? kReception : kConsultation, soapActionOf(action),
                        xc::ConvertUTF8(envelope));
  }

  // cli runs the tool with the service's settings; its standard error goes to err.txt.
  int cli(const std::string& args, std::string* out = nullptr) {
    return xctest::run(". ./dgi.env && " + std::string(XCRYPTO_CLI) + " --cert empresa.pem --password-file clave.txt " +
                           args + " 2>err.txt",
                       out);
  }
  std::string err() { return xc::readstringfromfile(scratch.file("err.txt")); }

  // signedEnvelope gives an envelope of two signed CFEs in UTF-8, as sign writes it.
  static std::string signedEnvelope(int first) {
    std::string document =
        "<EnvioCFE xmlns=\"http://cfe.dgi.gub.uy\" version=\"1.0\"><Caratula><RutReceptor>219999830019"
        "</RutReceptor><RUCEmisor>214563210012</RUCEmisor><CantCFE>2</CantCFE></Caratula>" +
        cfe(first) + cfe(first + 1) + "</EnvioCFE>";
    return xc::xCryptoSign(1, document, "CFE", 1);
  }
  static std::string cfe(int number) {
    std::string text = xctest::sampleCfe(number);
    text.insert(text.rfind("</eTck>"), "<TmstFirma>" + xc::iso_datestring() + "</TmstFirma>");
    return text;
  }

  const xctest::TestPki& pki = xctest::TestPki::get();
  xctest::ScratchDir scratch;
  xctest::MessageCapture messages;
  std::string ca;
  std::unique_ptr<DgiProcess> service;
};

// Carriage returns in a payload: written as "&#xD;", the body verifies in
// canonical form and the service reads the request.
TEST_F(CallsServiceTest, CarriageReturnsVerify) {
  std::string envelope = signedEnvelope(1);
  // Line ends of another system between the envelope's parts (outside the signed CFEs).
  envelope.insert(envelope.find("<Caratula>"), "\r\n");
  envelope.insert(envelope.find("</EnvioCFE>"), "\r");
  HttpAnswer sent = post("sobre", envelope);
  ASSERT_EQ(sent.status, 200) << sent.body;
  const std::string ack = receptionAnswer(sent.body);
  EXPECT_EQ(value(ack, "Estado"), "AS") << ack;

  HttpAnswer state =
      post("estado", "<ConsultaEstado>\r\n<IdReceptor>" + value(ack, "IDReceptor") + "</IdReceptor>\r\n<Token>" +
                         value(ack, "Token") + "</Token>\r\n</ConsultaEstado>");
  ASSERT_EQ(state.status, 200) << state.body;
  EXPECT_EQ(value(receptionAnswer(state.body), "CantenSobre"), "2") << state.body;

  const std::string report = xc::xCryptoSign(1,
                                             "<Reporte xmlns=\"http://cfe.dgi.gub.uy\" version=\"1.0\"><Caratula>"
                                             "<RUCEmisor>214563210012</RUCEmisor><FechaResumen>2026-12-22"
                                             "</FechaResumen><SecEnvio>1</SecEnvio></Caratula></Reporte>",
                                             "Reporte", 1);
  HttpAnswer reported = post("reporte", report + "\r\n");
  ASSERT_EQ(reported.status, 200) << reported.body;
  EXPECT_EQ(value(receptionAnswer(reported.body), "Estado"), "AR") << reported.body;

  HttpAnswer query =
      post("statcfe", "<dgi:TipoCFE>101</dgi:TipoCFE>\r\n<dgi:Serie>A</dgi:Serie>\r<dgi:Nro>1</dgi:Nro>");
  ASSERT_EQ(query.status, 200) << query.body;
  EXPECT_EQ(value(xc::gettoken(query.body, "Ackconsultaestadocfe", 1), "Estado"), "AE") << query.body;
}

// A query payload that is not in canonical form is refused before anything
// is sent; its canonical form is accepted by the service.
TEST_F(CallsServiceTest, NonCanonicalQueryIsRefusedAndItsCanonicalFormServed) {
  ASSERT_EQ(value(receptionAnswer(post("sobre", signedEnvelope(1)).body), "Estado"), "AS");
  const std::string payload = "<dgi:TipoCFE>101</dgi:TipoCFE><dgi:Serie >A</dgi:Serie><dgi:Nro>1</dgi:Nro>";
  EXPECT_EQ(xc::_xCryptoPub->SignSoap(payload, "statcfe"), "");
  EXPECT_NE(xc::lastSigningError().find("not in canonical XML form at byte 40"), std::string::npos)
      << xc::lastSigningError();
  const std::optional<std::string> canonical = xc::canonicalSoapPayload(payload, "statcfe");
  ASSERT_TRUE(canonical.has_value()) << xc::lastSigningError();
  HttpAnswer query = post("statcfe", *canonical);
  ASSERT_EQ(query.status, 200) << query.body;
  EXPECT_EQ(value(xc::gettoken(query.body, "Ackconsultaestadocfe", 1), "Estado"), "AE") << query.body;
}

// The tool against the service: files in UTF-8 and in Latin-1, line ends of
// another system, a blank in a tag; soap writes what call posts.
TEST_F(CallsServiceTest, ToolSendsWhatTheFileHolds) {
  const std::string utf8 = signedEnvelope(1);
  xctest::writeText(scratch.file("sobre-utf8.xml"), utf8);
  std::string out;
  ASSERT_EQ(cli("call sobre sobre-utf8.xml", &out), 0) << err();
  EXPECT_EQ(value(out, "Estado"), "AS") << out;
  const std::string ack = out;

  // The same envelope in Latin-1, declared: the same characters reach DGI,
  // and its CFEs' signatures hold.
  xctest::writeText(scratch.file("sobre-latin1.xml"),
                    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n" + xc::ConvertLatin1(signedEnvelope(3)));
  ASSERT_EQ(cli("call sobre sobre-latin1.xml", &out), 0) << err();
  EXPECT_EQ(value(out, "Estado"), "AS") << out;
  EXPECT_EQ(value(out, "CantidadCFE"), "2") << out;

  xctest::writeText(scratch.file("estado.xml"), "<ConsultaEstado>\r\n<IdReceptor>" + value(ack, "IDReceptor") +
                                                    "</IdReceptor>\r\n<Token>" + value(ack, "Token") +
                                                    "</Token>\r\n</ConsultaEstado>\r\n");
  ASSERT_EQ(cli("call estado estado.xml", &out), 0) << err();
  EXPECT_EQ(value(out, "CantenSobre"), "2") << out;

  xctest::writeText(scratch.file("cfe.xml"),
                    "<dgi:TipoCFE>101</dgi:TipoCFE>\r\n<dgi:Serie >A</dgi:Serie><dgi:Nro>3</dgi:Nro>");
  ASSERT_EQ(cli("call statcfe cfe.xml", &out), 0) << err();
  EXPECT_EQ(value(out, "Estado"), "AE") << out;
  ASSERT_EQ(cli("call --raw statcfe cfe.xml", &out), 0) << err();
  EXPECT_EQ(out.rfind("<?xml", 0), 0u) << out;
  EXPECT_NE(out.find("Envelope>"), std::string::npos) << out;

  // soap's envelope, posted as it was written.
  const std::pair<std::string, std::string> written[] = {{"sobre", "sobre-latin1.xml"}, {"estado", "estado.xml"}};
  for (const auto& [action, file] : written) {
    std::string envelope;
    ASSERT_EQ(cli("soap " + action + " " + file, &envelope), 0) << err();
    HttpAnswer answer = xctest::post(*service, ca, kReception, soapActionOf(action), envelope);
    EXPECT_EQ(answer.status, 200) << action << "\n" << answer.body;
  }

  // The inbox, in the xcrypto5 edition.
  xctest::writeText(scratch.file("invoke.xml"),
                    "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><Invoke "
                    "xmlns=\"http://tempuri.org/\"><req>Compa\xC3\xB1\xC3\xAD"
                    "a</req></Invoke></s:Body></s:Envelope>");
  ASSERT_EQ(cli("--edition xcrypto5 inbox invoke.xml", &out), 0) << err();
  EXPECT_EQ(out, "0\n");
}

// A fault of the service reaches the user with its HTTP status.
TEST_F(CallsServiceTest, ToolShowsTheServicesFault) {
  // A second service that does not trust the company's CA.
  DgiProcess strict(
      {"--trust-ca", ca, "--write-ca", scratch.file("strict-ca.pem"), "--env-file", scratch.file("strict.env")});
  ASSERT_FALSE(strict.base.empty());
  std::string out;
  EXPECT_EQ(xctest::run(". ./strict.env && " + std::string(XCRYPTO_CLI) +
                            " --cert empresa.pem --password-file clave.txt query statcfe 101 A 1 2>err.txt",
                        &out),
            1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err().rfind("xcrypto: query statcfe: DGI answered HTTP 500 with the SOAP fault: the token's certificate "
                        "does not chain to the trusted CA",
                        0),
            0u)
      << err();
  EXPECT_EQ(strict.stop(), 0);
}

// Without --trust-ca the service takes its trust anchors from XCRYPTO_CA_FILE.
TEST_F(CallsServiceTest, TrustAnchorsComeFromTheSetting) {
  std::optional<DgiProcess> strict;
  {
    xctest::VariableGuard anchors("XCRYPTO_CA_FILE", ca);  // the service's own CA, which issued no company's
    strict.emplace(std::vector<std::string>{"--write-ca", scratch.file("strict-ca.pem"), "--env-file",
                                            scratch.file("strict.env")},
                   xctest::DgiProcessOptions{-1, scratch.file("strict.log")});
  }
  ASSERT_FALSE(strict->base.empty());
  std::string out;
  EXPECT_EQ(xctest::run(". ./strict.env && " + std::string(XCRYPTO_CLI) +
                            " --cert empresa.pem --password-file clave.txt query statcfe 101 A 1 2>err.txt",
                        &out),
            1);
  EXPECT_NE(err().find("the token's certificate does not chain to the trusted CA"), std::string::npos) << err();
  EXPECT_EQ(strict->stop(), 0);
  EXPECT_EQ(xc::readstringfromfile(scratch.file("strict.log")).find("no --trust-ca"), std::string::npos);
}

}  // namespace

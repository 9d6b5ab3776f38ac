// xcrypto-dgi against the library's signing, over loopback HTTPS.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <signal.h>

#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "base/text.h"
#include "capture.h"
#include "checkers.h"
#include "dgi_process.h"
#include "pki/convert.h"
#include "pki/elements.h"
#include "signing/cfe_signature.h"
#include "signing/context.h"
#include "signing/edition.h"
#include "test_pki.h"

namespace {

using xctest::DgiProcess;
using xctest::HttpAnswer;

constexpr const char* kReception = "/efactura/ws_efactura";
constexpr const char* kConsultation = "/efactura/ws_consultas";

// The SOAP action of each DGI action name, as DGI publishes them.
std::string soapAction(const std::string& action) {
  static const std::pair<const char*, const char*> kActions[] = {
      {"sobre", "AWS_EFACTURA.EFACRECEPCIONSOBRE"},
      {"reporte", "AWS_EFACTURA.EFACRECEPCIONREPORTE"},
      {"estado", "AWS_EFACTURA.EFACCONSULTARESTADOENVIO"},
      {"ruc", "AWS_eFactura_Consultas.EFACCONSULTARRUCEMISORES"},
      {"statcfe", "AWS_eFactura_Consultas.EFACCONSULTARESTADOCFE"},
      {"envios", "AWS_eFactura_Consultas.EFACCONSULTARENVIOSCFE"},
      {"statrep", "AWS_eFactura_Consultas.EFACCONSULTARENVIOSREPORTE"},
      {"resprep", "AWS_eFactura_Consultas.EFACCONSULTARRESPUESTAREPORTE"},
      {"diacfe", "AWS_eFactura_Consultas.EFACCONSULTARCFERECIBIDOS"},
  };
  for (const auto& [name, op] : kActions)
    if (action == name) return std::string("http://dgi.gub.uy") + "action/" + op;
  return {};
}

// receptionAnswer takes the answer out of a reception response as the
// library does: "&lt;" restored, then the first xmlData element.
std::string receptionAnswer(std::string response) {
  for (size_t at; (at = response.find("&lt;")) != std::string::npos;) response.replace(at, 4, "<");
  return xc::gettoken(response, "xmlData", 1);
}

std::string value(const std::string& text, const std::string& name) {
  return xc::getvalue(xc::gettoken(text, name, 1));
}

void replaceValue(std::string& text, const std::string& name, const std::string& content) {
  std::string element = xc::gettoken(text, name, 1);
  size_t at = text.find(element);
  text.replace(at, element.size(), "<" + name + ">" + content + "</" + name + ">");
}

// resigned gives the envelope with its body digest and signature made anew
// over its bytes as they stand: what a client gives that digests whatever it
// sends, canonical or not.
std::string resigned(std::string envelope, const std::string& keyPemFile) {
  size_t begin = envelope.find("<s:Body");
  size_t end = envelope.rfind("</s:Body>") + 9;
  replaceValue(envelope, "DigestValue", xctest::sha1Base64(envelope.substr(begin, end - begin)));
  std::string signedInfo = xc::gettoken(envelope, "SignedInfo", 1);
  FILE* f = std::fopen(keyPemFile.c_str(), "r");
  EVP_PKEY* key = f != nullptr ? PEM_read_PrivateKey(f, nullptr, nullptr, nullptr) : nullptr;
  if (f != nullptr) std::fclose(f);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char signature[1024];
  size_t length = sizeof signature;
  bool ok = key != nullptr && EVP_DigestSignInit(ctx, nullptr, EVP_sha1(), nullptr, key) == 1 &&
            EVP_DigestSign(ctx, signature, &length, reinterpret_cast<const unsigned char*>(signedInfo.data()),
                           signedInfo.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  EXPECT_TRUE(ok);
  replaceValue(envelope, "SignatureValue",
               xc::cnvB64StrFromBytes(std::string_view(reinterpret_cast<char*>(signature), length)));
  return envelope;
}

class DgiServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    xc::decpki();
    xc::selectEdition(xc::Edition::kXcrypto);
    open(pki.company);
    ca = scratch.file("dgi-ca.pem");
    service = std::make_unique<DgiProcess>(args());
    ASSERT_FALSE(service->base.empty()) << "xcrypto-dgi did not start";
  }
  void TearDown() override {
    xc::xCrypClose();
    // SIGTERM stops it cleanly (under the sanitizers: without a finding either).
    if (service) {
      EXPECT_EQ(service->stop(), 0);
    }
  }

  std::vector<std::string> args() const {
    return {"--write-ca", ca, "--trust-ca", pki.caPem, "--store", scratch.file("store"), "--env-file",
            scratch.file("dgi.env"), "--answer-delay", "0"};
  }

  // open makes `cert` the crypto context.
  void open(const xctest::TestCert& cert) {
    xc::xCrypClose();
    std::string name = scratch.file(std::filesystem::path(cert.pem).stem().string());
    std::filesystem::copy_file(cert.pem, name + ".pem", std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(cert.pfx, name + ".pfx", std::filesystem::copy_options::overwrite_existing);
    ASSERT_FALSE(xc::xCrypCreate(name + ".pem", cert.password).empty());
  }

  // cfe gives a sample CFE with its signing time, which a CFE checked against
  // a CA needs.
  static std::string cfe(int number) {
    std::string text = xctest::sampleCfe(number);
    text.insert(text.rfind("</eTck>"), "<TmstFirma>" + xc::iso_datestring() + "</TmstFirma>");
    return text;
  }

  // signedEnvelope gives the envelope of two signed CFEs, in UTF-8.
  static std::string signedEnvelope(int first = 1) {
    std::string document =
        "<EnvioCFE xmlns=\"http://cfe.dgi.gub.uy\" version=\"1.0\"><Caratula><RutReceptor>219999830019"
        "</RutReceptor><RUCEmisor>214563210012</RUCEmisor><CantCFE>2</CantCFE></Caratula>" +
        cfe(first) + cfe(first + 1) + "</EnvioCFE>";
    return xc::xCryptoSign(1, document, "CFE", 1);
  }

  // call signs the payload for the action with the open context and posts it
  // as the bridge does (the envelope in UTF-8).
  HttpAnswer call(const std::string& action, const std::string& payload, const std::string& path = "") {
    std::string envelope = xc::ConvertUTF8(xc::_xCryptoPub->SignSoap(payload, action));
    bool reception = action == "sobre" || action == "reporte" || action == "estado";
    return xctest::post(*service, ca, path.empty() ? (reception ? kReception : kConsultation) : path,
                        soapAction(action), envelope);
  }

  // sobre sends an envelope and gives its acknowledgement.
  std::string sobre(const std::string& document) {
    HttpAnswer answer = call("sobre", document);
    EXPECT_EQ(answer.status, 200) << answer.body;
    return receptionAnswer(answer.body);
  }

  std::string estado(const std::string& ack) {
    HttpAnswer answer = call("estado", "<ConsultaEstado><IdReceptor>" + value(ack, "IDReceptor") +
                                           "</IdReceptor><Token>" + value(ack, "Token") + "</Token></ConsultaEstado>");
    EXPECT_EQ(answer.status, 200) << answer.body;
    return receptionAnswer(answer.body);
  }

  std::string cfeQuery(int nro) {
    return "<dgi:TipoCFE>101</dgi:TipoCFE><dgi:Serie>A</dgi:Serie><dgi:Nro>" + std::to_string(nro) + "</dgi:Nro>";
  }

  const xctest::TestPki& pki = xctest::TestPki::get();
  xctest::ScratchDir scratch;
  xctest::MessageCapture messages;
  std::string ca;
  std::unique_ptr<DgiProcess> service;
};

TEST_F(DgiServiceTest, EnvironmentLinesPointAtTheService) {
  std::string env = xc::readstringfromfile(scratch.file("dgi.env"));
  const std::string base = service->base;
  for (const std::string& line :
       {"export XCRYPTO_PRODUCTION_URL='" + base + "/efactura/ws_efactura'",
        "export XCRYPTO_CERTIFICATION_URL='" + base + "/efactura/ws_certificacion'",
        "export XCRYPTO_CONSULTATION_URL='" + base + "/efactura/ws_consultas'",
        "export XCRYPTO_BRIDGE_URL='" + base + "/ePrueba/ws_eprueba'",
        "export XCRYPTO_EXCHANGE_RATE_URL='" + base + "/wscotizaciones/servlet/awsbcucotizaciones'",
        "export XCRYPTO_INBOX_URL='" + base + "/Inbox/CfeService.svc?singleWsdl'",
        "export XCRYPTO_INBOX_CONSOLIDATED_URL='" + base + "/Inbox/CfeService.svc?singleWsdl'",
        "export XCRYPTO_CA_BUNDLE='" + ca + "'"})
    EXPECT_NE(env.find(line + "\n"), std::string::npos) << line << "\n" << env;
  EXPECT_EQ(base.rfind("https://127.0.0.1:", 0), 0u);
}

TEST_F(DgiServiceTest, EveryActionIsAnswered) {
  // Reception: an envelope, its state, a daily report.
  std::string ack = sobre(signedEnvelope());
  EXPECT_EQ(value(ack, "Estado"), "AS") << ack;
  EXPECT_EQ(value(ack, "RUCEmisor"), "214563210012");
  EXPECT_EQ(value(ack, "CantidadCFE"), "2");
  EXPECT_EQ(value(ack, "Token").size(), 32u);
  std::string state = estado(ack);
  EXPECT_EQ(xctest::elementsOf(state, "ACKCFE_Det").size(), 2u) << state;
  EXPECT_EQ(xctest::elementsOf(state, "Estado"),
            (std::vector<std::string>{"<Estado>AE</Estado>", "<Estado>AE</Estado>"}));

  std::string report = xc::xCryptoSign(1,
                                       "<Reporte xmlns=\"http://cfe.dgi.gub.uy\" version=\"1.0\"><Caratula><RUCEmisor>"
                                       "214563210012</RUCEmisor><FechaResumen>2026-12-22</FechaResumen><SecEnvio>1"
                                       "</SecEnvio></Caratula></Reporte>",
                                       "Reporte", 1);
  HttpAnswer answer = call("reporte", report);
  ASSERT_EQ(answer.status, 200) << answer.body;
  std::string reportAck = receptionAnswer(answer.body);
  EXPECT_NE(reportAck.find("<ACKRepDiario"), std::string::npos) << reportAck;
  EXPECT_EQ(value(reportAck, "Estado"), "AR");

  // Consultation: each answer element, with what the service found.
  struct Case {
    std::string action, fragment, element, want;
  };
  const Case cases[] = {
      {"ruc",
       "<dgi:Filtro_eFacDocNro>214563210012</dgi:Filtro_eFacDocNro><dgi:Filtro_eFacDenominacion>"
       "</dgi:Filtro_eFacDenominacion><dgi:Filtro_eFacRUCEmisorAudFchHora>2013-05-20T15:18:58Z"
       "</dgi:Filtro_eFacRUCEmisorAudFchHora>",
       "Rucemisoresmail", "<FECHA_INICIO>2013-05-20</FECHA_INICIO>"},
      {"statcfe", cfeQuery(2), "Ackconsultaestadocfe", "<Estado>AE</Estado>"},
      {"statcfe", cfeQuery(9), "Ackconsultaestadocfe", "<Estado>NE</Estado>"},
      {"envios", cfeQuery(1), "Ackconsultaenvioscfe", "<IDReceptor>" + value(ack, "IDReceptor") + "</IDReceptor>"},
      {"statrep",
       "<dgi:FechaResumen>2026-12-22</dgi:FechaResumen><dgi:Secuencia>1</dgi:Secuencia>"
       "<dgi:IdEmisor>0</dgi:IdEmisor>",
       "Ackconsultaenviosreporte", "<CantEnvios>1</CantEnvios>"},
      {"resprep", "<dgi:IdReceptor>" + value(reportAck, "IDReceptor") + "</dgi:IdReceptor>", "Ackrepdiario",
       "<Estado>AR</Estado>"},
      {"diacfe",
       "<dgi:RUCEmisor>214563210012</dgi:RUCEmisor><dgi:TipoCFE>101</dgi:TipoCFE><dgi:Serie>A</dgi:Serie>"
       "<dgi:Nro>0</dgi:Nro><dgi:FechaDesde>2026-12-01</dgi:FechaDesde><dgi:FechaHasta>2026-12-31"
       "</dgi:FechaHasta>",
       "Ackconsultaecferecibidos", "<CantCFE>2</CantCFE>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    HttpAnswer a = call(c.action, c.fragment);
    ASSERT_EQ(a.status, 200) << a.body;
    std::string got = xc::gettoken(a.body, c.element, 1);
    EXPECT_NE(got.find(c.want), std::string::npos) << a.body;
  }
  EXPECT_EQ(value(xc::gettoken(call("ruc", "<dgi:Filtro_eFacDocNro>214563210012</dgi:Filtro_eFacDocNro>").body,
                               "Rucemisoresmail", 1),
                  "MAIL"),
            "facturacion@empresa-de-prueba.example");

  // The exchange rate and the inbox: unsigned.
  std::string cot =
      "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:cot=\"Cotiza\">\n"
      "<soapenv:Header/><soapenv:Body><cot:wsbcucotizaciones.Execute><cot:Entrada><cot:Moneda><cot:item>2225"
      "</cot:item></cot:Moneda><cot:FechaDesde>2026-03-10</cot:FechaDesde><cot:FechaHasta>2026-03-10</cot:FechaHasta>"
      "<cot:Grupo>?</cot:Grupo></cot:Entrada></cot:wsbcucotizaciones.Execute></soapenv:Body></soapenv:Envelope>";
  HttpAnswer rate = xctest::post(*service, ca, "/wscotizaciones/servlet/awsbcucotizaciones",
                                 "Cotizaaction/AWSBCUCOTIZACIONES.Execute", cot);
  EXPECT_EQ(rate.status, 200) << rate.body;
  EXPECT_EQ(value(rate.body, "TCC"), "39.650");

  std::string invoke =
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><Invoke "
      "xmlns=\"http://tempuri.org/\"><req>CFE</req></Invoke></s:Body></s:Envelope>";
  HttpAnswer inbox = xctest::post(*service, ca, "/Inbox/CfeService.svc?singleWsdl",
                                  "http://127.0.0.1/ucfe/inbox/webservice/ICfeService/Invoke", invoke);
  EXPECT_EQ(inbox.status, 200) << inbox.body;
  EXPECT_EQ(value(inbox.body, "CodRta"), "00");
}

TEST_F(DgiServiceTest, ReceptionPathsAllTakeAnEnvelope) {
  for (const char* path : {"/efactura/ws_certificacion", "/efactura/ws_efactura", "/ePrueba/ws_eprueba"}) {
    SCOPED_TRACE(path);
    HttpAnswer answer = call("sobre", signedEnvelope(), path);
    EXPECT_EQ(value(receptionAnswer(answer.body), "Estado"), "AS") << answer.body;
  }
}

// Requests that DGI refuses: a SOAP fault with status 500 and the reason.
TEST_F(DgiServiceTest, BadRequestsGetAFault) {
  struct Request {
    std::string path, action, body, contentType = "text/xml; charset=utf-8", method = "POST";
  };
  std::string good = xc::ConvertUTF8(xc::_xCryptoPub->SignSoap(cfeQuery(1), "statcfe"));
  auto changed = [&](const std::string& from, const std::string& to) {
    std::string out = good;
    size_t at = out.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) out.replace(at, from.size(), to);
    return out;
  };
  std::string signatureValue = value(good, "SignatureValue");
  std::string otherValue = signatureValue;
  otherValue[10] = otherValue[10] == 'A' ? 'B' : 'A';
  struct Case {
    std::string name;
    Request request;
    std::string reason;
  };
  const Case cases[] = {
      {"tampered body",
       {kConsultation, soapAction("statcfe"), changed("<dgi:Nro>1<", "<dgi:Nro>7<")},
       "digest of the SOAP Body"},
      {"tampered signature",
       {kConsultation, soapAction("statcfe"), changed(signatureValue, otherValue)},
       "SignatureValue does not verify"},
      {"body digested but not canonical",
       {kConsultation, soapAction("statcfe"),
        resigned(changed("u:Id=\"TheBody\"", "u:Id='TheBody'"), pki.company.keyPem)},
       "canonical form"},
      {"other SOAP action", {kConsultation, soapAction("envios"), good}, "does not match the operation"},
      {"reception path", {kReception, soapAction("statcfe"), good}, "not served at this path"},
      {"SOAP 1.2", {kConsultation, soapAction("statcfe"), good, "application/soap+xml"}, "SOAP 1.1"},
      {"GET", {kConsultation, soapAction("statcfe"), "", "text/xml", "GET"}, "POST"},
      {"not XML", {kConsultation, soapAction("statcfe"), "<s:Envelope"}, "well-formed"},
      {"unsigned",
       {kConsultation, soapAction("statcfe"),
        "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:dgi=\"http://dgi.gub.uy\"><s:Body>"
        "<dgi:WS_eFactura_Consultas.EFACCONSULTARESTADOCFE/></s:Body></s:Envelope>"},
       "no WS-Security header"},
      {"unknown path", {"/efactura/otra", soapAction("statcfe"), good}, "no service"},
      {"inbox without its query",
       {"/Inbox/CfeService.svc", "x/ucfe/inbox/webservice/ICfeService/Invoke", good},
       "?singleWsdl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpAnswer answer = xctest::post(*service, ca, c.request.path, c.request.action, c.request.body,
                                     c.request.contentType, c.request.method);
    EXPECT_EQ(answer.status, 500);
    EXPECT_NE(value(answer.body, "faultstring").find(c.reason), std::string::npos) << answer.body;
  }
  // The good request itself passes, and so does its signature made anew.
  EXPECT_EQ(xctest::post(*service, ca, kConsultation, soapAction("statcfe"), good).status, 200);
  EXPECT_EQ(xctest::post(*service, ca, kConsultation, soapAction("statcfe"), resigned(good, pki.company.keyPem)).status,
            200);
}

TEST_F(DgiServiceTest, TokenCertificateMustChainToTheTrustedCa) {
  // A second service that trusts only the first one's CA, not the test PKI's.
  DgiProcess strict({"--trust-ca", ca, "--write-ca", scratch.file("strict-ca.pem")});
  ASSERT_FALSE(strict.base.empty());
  std::string envelope = xc::ConvertUTF8(xc::_xCryptoPub->SignSoap(cfeQuery(1), "statcfe"));
  HttpAnswer answer =
      xctest::post(strict, scratch.file("strict-ca.pem"), kConsultation, soapAction("statcfe"), envelope);
  EXPECT_EQ(answer.status, 500);
  EXPECT_NE(value(answer.body, "faultstring").find("does not chain to the trusted CA"), std::string::npos)
      << answer.body;
  EXPECT_EQ(strict.stop(), 0);
}

TEST_F(DgiServiceTest, TamperedCfeIsRejected) {
  std::string document = signedEnvelope();
  size_t second = document.find("<CFE ", document.find("<CFE ") + 1);
  size_t at = document.find("molido", second);
  ASSERT_NE(at, std::string::npos);
  document[at + 5] = 'a';  // one byte of the second CFE's content
  // DGI receives the envelope and rejects that CFE (E04) in the second message.
  std::string ack = sobre(document);
  EXPECT_EQ(value(ack, "Estado"), "AS") << ack;
  std::vector<std::string> states = xctest::elementsOf(estado(ack), "ACKCFE_Det");
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(value(states[0], "Estado"), "AE");
  EXPECT_EQ(value(states[1], "Estado"), "BE");
  EXPECT_EQ(value(states[1], "Motivo"), "E04");
  EXPECT_EQ(value(states[1], "Glosa"), "Firma electrónica no es válida");
}

TEST_F(DgiServiceTest, CfeOfAnotherIssuerIsRejected) {
  std::filesystem::create_directory(scratch.file("otra"));
  open(pki.make({.name = "otra", .serialNumber = "RUC210000000016"}, scratch.file("otra")));
  std::string ack = sobre(signedEnvelope());  // RUCEmisor 214563210012, signed by 210000000016
  EXPECT_EQ(value(ack, "Estado"), "BS") << ack;
  EXPECT_EQ(value(ack, "Motivo"), "S02");
}

// The envelope as DGI defines it: a Caratula whose CantCFE counts the CFEs,
// then the CFEs as given.
std::string envelopeOf(const std::vector<std::string>& cfes, const std::string& cantCfe) {
  std::string out = "<EnvioCFE xmlns=\"http://cfe.dgi.gub.uy\" version=\"1.0\"><Caratula><RutReceptor>219999830019"
                    "</RutReceptor><RUCEmisor>214563210012</RUCEmisor><CantCFE>" + cantCfe + "</CantCFE></Caratula>";
  for (const std::string& c : cfes) out += c;
  return out + "</EnvioCFE>";
}

// signedCfe gives sample CFE `number`, its RUCEmisor `ruc` and its TmstFirma
// `tmst` (none when empty), signed with `cert` (a forging signer, when it is
// not the issuer's).
std::string signedCfe(const xctest::TestCert& cert, int number, const std::string& ruc = "214563210012",
                      const std::string& tmst = xc::iso_datestring(), const std::string& extra = "") {
  std::string text = xc::replaceAll(xctest::sampleCfe(number, extra), "214563210012", ruc);
  if (!tmst.empty()) text.insert(text.rfind("</eTck>"), "<TmstFirma>" + tmst + "</TmstFirma>");
  auto context = xc::xCrypOpen(cert.pem, cert.password, xc::Edition::kXcrypto);
  EXPECT_TRUE(context) << cert.pem;
  std::string out = context ? xc::xCryptoSign(*context, 1, text, "CFE", 1) : std::string();
  EXPECT_FALSE(out.empty());
  return out;
}

// Every CFE of an envelope is judged, and so is the envelope: an unsigned CFE
// beside, around or before a signed one, a CantCFE that does not count the
// CFEs, a CFE signed by another company than its RUCEmisor's, a Signature
// that is not the last child reject the envelope (BS, with DGI's code), and
// its CFEs are not received: there is no second message. A TmstFirma after
// the reception or a missing one reject that CFE in the second message.
TEST_F(DgiServiceTest, EveryCfeAndTheEnvelopeAreJudged) {
  const std::string one = signedCfe(pki.company, 1), two = signedCfe(pki.company, 2);
  const std::string unsignedTwo = xc::ConvertUTF8(cfe(2));
  const std::string signature = xctest::elementsOf(two, "Signature").at(0);
  const std::string sigFirst = xc::replaceAll(xc::replaceAll(two, signature, ""), "<eTck>", signature + "<eTck>");
  const std::string wrapped = xc::replaceAll(unsignedTwo, "</eTck>", one + "</eTck>");
  struct Case {
    std::string name, document, motivo, detalle;
    std::vector<std::string> states;  // of an accepted envelope's CFEs, as estado gives them
  } cases[] = {
      {"two signed CFEs", envelopeOf({one, two}, "2"), "", "", {"AE", "AE"}},
      {"an unsigned CFE beside a signed one", envelopeOf({unsignedTwo, one}, "2"), "S04",
       "CFE 101 A 2: unsigned CFE: it holds no Signature", {}},
      {"an unsigned CFE of the same number first", envelopeOf({xc::ConvertUTF8(cfe(1)), one}, "2"), "S04",
       "CFE 101 A 1: unsigned CFE", {}},
      {"an unsigned CFE around a signed one", envelopeOf({wrapped}, "2"), "S04",
       "CFE 101 A 2: the CFE holds another CFE", {}},
      {"CantCFE short of the CFEs", envelopeOf({one, two}, "1"), "S05", "CantCFE is 1 and the envelope holds 2 CFEs",
       {}},
      {"CantCFE beyond the CFEs", envelopeOf({one}, "3"), "S05", "CantCFE is 3 and the envelope holds 1 CFEs", {}},
      {"no CantCFE", xc::replaceAll(envelopeOf({one}, "1"), "<CantCFE>1</CantCFE>", ""), "S04",
       "the Caratula has no CantCFE", {}},
      {"signed by another company", envelopeOf({one, signedCfe(pki.other, 2)}, "2"), "S02",
       "CFE 101 A 2: RUCEmisor 214563210012 is not the signer's RUC 217777770013", {}},
      {"another company's CFE, its own signature", envelopeOf({signedCfe(pki.other, 1, "217777770013")}, "1"), "S02",
       "CFE 101 A 1: RUCEmisor 217777770013, the Caratula's 214563210012", {}},
      {"TmstFirma three weeks ahead",
       envelopeOf({signedCfe(pki.company, 3, "214563210012", xc::isoTimestamp(std::time(nullptr) + 21 * 86400))}, "1"),
       "", "is in the future: the clock reads", {"BE E04"}},
      {"no TmstFirma", envelopeOf({signedCfe(pki.company, 4, "214563210012", "")}, "1"), "", "no TmstFirma",
       {"BE E05"}},
      {"the Signature first", envelopeOf({one, sigFirst}, "2"), "S04",
       "CFE 101 A 2: the Signature is not the CFE's last child", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string ack = sobre(c.document);
    EXPECT_EQ(value(ack, "Estado"), c.motivo.empty() ? "AS" : "BS") << ack;
    EXPECT_EQ(value(ack, "Motivo"), c.motivo) << ack;
    if (!c.motivo.empty()) {
      EXPECT_NE(value(ack, "Detalle").find(c.detalle), std::string::npos) << ack;
      EXPECT_EQ(value(ack, "Token"), "") << ack;  // no second message to ask for
      continue;
    }
    std::vector<std::string> details = xctest::elementsOf(estado(ack), "ACKCFE_Det");
    ASSERT_EQ(details.size(), c.states.size());
    for (size_t i = 0; i < details.size(); ++i) {
      const std::string state = value(details[i], "Estado");
      EXPECT_EQ(state == "AE" ? state : state + " " + value(details[i], "Motivo"), c.states[i]) << details[i];
      if (state == "BE") {
        EXPECT_NE(value(details[i], "Detalle").find(c.detalle), std::string::npos) << details[i];
      }
    }
  }
}

// The WS-Security certificate's RUC must be the CFEs' RUCEmisor; a token
// without RUC matches none.
TEST_F(DgiServiceTest, TokenWithoutRucMatchesNoCfe) {
  open(pki.noRuc);
  std::string ack = sobre(envelopeOf({signedCfe(pki.company, 1)}, "1"));
  EXPECT_EQ(value(ack, "Estado"), "BS") << ack;
  EXPECT_EQ(value(ack, "Motivo"), "S02");
  EXPECT_NE(value(ack, "Detalle").find("RUCEmisor 214563210012, WS-Security certificate RUC none"), std::string::npos)
      << ack;
}

// What is stored comes from the verified tree: a comment or an Object of the
// Signature holding another FchEmis changes nothing that diacfe finds.
TEST_F(DgiServiceTest, StoredFieldsComeFromTheVerifiedTree) {
  const std::string commented =
      xc::replaceAll(signedCfe(pki.company, 31), "<IdDoc>", "<IdDoc><!--<FchEmis>1999-01-01</FchEmis>-->");
  const std::string object = "<Object><FchEmis>1999-01-01</FchEmis></Object>";
  const std::string withObject = xc::replaceAll(signedCfe(pki.company, 32), "</KeyInfo>", "</KeyInfo>" + object);
  std::string ack = sobre(envelopeOf({commented, withObject}, "2"));
  ASSERT_EQ(value(ack, "Estado"), "AS") << ack;
  auto diacfe = [&](const std::string& from, const std::string& to) {
    return value(xc::gettoken(call("diacfe", "<dgi:RUCEmisor>214563210012</dgi:RUCEmisor><dgi:TipoCFE>101</dgi:TipoCFE>"
                                             "<dgi:FechaDesde>" + from + "</dgi:FechaDesde><dgi:FechaHasta>" + to +
                                             "</dgi:FechaHasta>")
                                  .body,
                              "Ackconsultaecferecibidos", 1),
                 "CantCFE");
  };
  EXPECT_EQ(diacfe("1999-01-01", "1999-01-01"), "0");
  EXPECT_EQ(diacfe("2026-12-22", "2026-12-22"), "2");
}

// --clock-skew and --max-signing-age bound TmstFirma around the reception.
TEST_F(DgiServiceTest, ClockSkewAndMaxSigningAgeBoundTmstFirmaAroundTheReception) {
  DgiProcess bounded({"--trust-ca", pki.caPem, "--write-ca", scratch.file("bounded-ca.pem"), "--clock-skew", "1h",
                      "--max-signing-age", "1d", "--answer-delay", "0"});
  ASSERT_FALSE(bounded.base.empty());
  const std::time_t now = std::time(nullptr);
  // The CFE's state in the second message: AE, or BE with DGI's E04 and why.
  auto stateOf = [&](const DgiProcess& at, const std::string& caFile, std::time_t signedAt, int number) {
    auto post = [&](const std::string& action, const std::string& payload) {
      return receptionAnswer(xctest::post(at, caFile, kReception, soapAction(action),
                                          xc::ConvertUTF8(xc::_xCryptoPub->SignSoap(payload, action)))
                                 .body);
    };
    const std::string ack =
        post("sobre", envelopeOf({signedCfe(pki.company, number, "214563210012", xc::isoTimestamp(signedAt))}, "1"));
    EXPECT_EQ(value(ack, "Estado"), "AS") << ack;
    const std::string state = post("estado", "<ConsultaEstado><IdReceptor>" + value(ack, "IDReceptor") +
                                                 "</IdReceptor><Token>" + value(ack, "Token") + "</Token></ConsultaEstado>");
    const std::string estado = value(state, "Estado");
    return estado == "AE" ? estado : estado + " " + value(state, "Motivo") + ": " + value(state, "Detalle");
  };
  struct Case {
    std::string name;
    std::time_t signedAt;
    std::string state;  // its beginning
  } cases[] = {
      {"now", now, "AE"},
      {"half an hour ahead, within the skew", now + 1800, "AE"},
      {"two hours ahead", now + 7200, "BE E04: TmstFirma"},
      {"two days old", now - 2 * 86400, "BE E04: TmstFirma"},
  };
  int number = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string state = stateOf(bounded, scratch.file("bounded-ca.pem"), c.signedAt, ++number);
    EXPECT_EQ(state.rfind(c.state, 0), 0u) << state;
  }
  EXPECT_NE(stateOf(bounded, scratch.file("bounded-ca.pem"), now + 7200, 45).find("is in the future"), std::string::npos);
  EXPECT_NE(stateOf(bounded, scratch.file("bounded-ca.pem"), now - 2 * 86400, 46).find("is older than the 86400 seconds"),
            std::string::npos);
  // The default service takes any age, and five minutes of skew.
  EXPECT_EQ(stateOf(*service, ca, now - 2 * 86400, 50), "AE");
  EXPECT_EQ(stateOf(*service, ca, now + 1800, 51).rfind("BE E04", 0), 0u);
  EXPECT_EQ(bounded.stop(), 0);
}

TEST_F(DgiServiceTest, StoreSurvivesARestart) {
  std::string ack = sobre(signedEnvelope(5));
  ASSERT_EQ(value(ack, "Estado"), "AS") << ack;
  EXPECT_EQ(service->stop(), 0);  // SIGTERM: a clean stop
  service = std::make_unique<DgiProcess>(args());
  ASSERT_FALSE(service->base.empty());
  std::string state = estado(ack);
  EXPECT_EQ(xctest::elementsOf(state, "ACKCFE_Det").size(), 2u) << state;
  HttpAnswer answer = call("statcfe", cfeQuery(6));
  EXPECT_NE(xc::gettoken(answer.body, "Ackconsultaestadocfe", 1).find("<Estado>AE</Estado>"), std::string::npos)
      << answer.body;
  // New envelopes go on from the last IDReceptor.
  EXPECT_EQ(std::stol(value(sobre(signedEnvelope(7)), "IDReceptor")), std::stol(value(ack, "IDReceptor")) + 1);
}

TEST_F(DgiServiceTest, ConcurrentEnvelopesAreAllKept) {
  // Signed one after the other (one crypto context), sent all at once.
  std::vector<std::string> envelopes;
  for (int i = 0; i < 6; ++i)
    envelopes.push_back(xc::ConvertUTF8(xc::_xCryptoPub->SignSoap(signedEnvelope(10 * i + 1), "sobre")));
  std::vector<std::string> acks(envelopes.size());
  std::vector<std::thread> clients;
  for (size_t i = 0; i < envelopes.size(); ++i)
    clients.emplace_back([&, i] {
      acks[i] = receptionAnswer(xctest::post(*service, ca, kReception, soapAction("sobre"), envelopes[i]).body);
    });
  for (std::thread& t : clients) t.join();
  std::set<std::string> ids;
  for (const std::string& ack : acks) {
    EXPECT_EQ(value(ack, "Estado"), "AS") << ack;
    ids.insert(value(ack, "IDReceptor"));
  }
  EXPECT_EQ(ids.size(), envelopes.size());
  EXPECT_EQ(xctest::elementsOf(call("statcfe", cfeQuery(51)).body, "Estado"),
            std::vector<std::string>{"<Estado>AE</Estado>"});
}

// The right IDReceptor with a token the service never gave: DGI's exception
// 3, and no CFE.
TEST_F(DgiServiceTest, AWrongTokenGetsNoCfes) {
  std::string ack = sobre(signedEnvelope());
  std::string other = ack;
  other.replace(other.find(value(ack, "Token")), 32, std::string(32, '0'));
  std::string state = estado(other);
  EXPECT_EQ(value(state, "codigo"), "3") << state;
  EXPECT_TRUE(xctest::elementsOf(state, "ACKCFE_Det").empty());
}

TEST(DgiServiceStart, PrintEnvGoesToTheBackground) {
  std::string out;
  ASSERT_EQ(xctest::run("eval \"$(" XCRYPTO_DGI " --http --print-env)\" && "
                        "echo \"$XCRYPTO_DGI_PID $XCRYPTO_CONSULTATION_URL\"",
                        &out),
            0);
  int pid = std::stoi(out);
  EXPECT_NE(out.find(" http://127.0.0.1:"), std::string::npos) << out;
  EXPECT_NE(out.find("/efactura/ws_consultas"), std::string::npos) << out;
  EXPECT_EQ(kill(pid, SIGTERM), 0);
}

TEST(DgiServiceStart, HelpAndBadOptions) {
  std::string out;
  EXPECT_EQ(xctest::run(XCRYPTO_DGI " --help", &out), 0);
  EXPECT_NE(out.find("--trust-ca"), std::string::npos);
  EXPECT_NE(out.find("--max-signing-age"), std::string::npos);
  EXPECT_NE(out.find("--answer-delay"), std::string::npos);
  EXPECT_NE(out.find("--issue-cae RUC:TIPO:SERIE:DESDE-HASTA:FILE"), std::string::npos);
  EXPECT_EQ(xctest::run(XCRYPTO_DGI " --port x 2>/dev/null", &out), 2);
  EXPECT_EQ(xctest::run(XCRYPTO_DGI " --cert a.pem 2>/dev/null", &out), 2);
  for (const char* bad : {"--clock-skew x", "--clock-skew 5ms", "--clock-skew -1", "--max-signing-age 0",
                          "--max-signing-age 1y", "--clock-skew 99999999999d", "--answer-delay x", "--cae",
                          "--cae --http", "--dgi-cert a.pem", "--max-envelope-bytes 0",
                          "--issue-cae", "--issue-cae 214563210012:101:A:1-10", "--issue-cae 214563210012:101:A:9-1:f",
                          "--issue-cae 214563210012:101:A:1-9:f --issue-cae 214563210012:111:A:1-9:f"})
    EXPECT_EQ(xctest::run(std::string(XCRYPTO_DGI " ") + bad + " 2>/dev/null", &out), 2) << bad;
}

}  // namespace

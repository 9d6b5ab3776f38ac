// xcrypto-dgi answers as DGI does: DGI's example envelope is received (AS,
// its eight CFEs AE), each envelope DGI refuses gets exactly DGI's code (S01
// to S08 in ACKSobre, E02 to E09 per CFE in ACKCFE), every acknowledgement
// is valid against DGI's schemas (ours and xmllint's) and signed with the
// service's DGI key, which the client's check of DGI's signature holds to;
// a forged one is not taken as DGI's word.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>

#include "base/date_time.h"
#include "base/text.h"
#include "capture.h"
#include "checkers.h"
#include "dgi_answers.h"
#include "dgi_material.h"
#include "dgi_process.h"
#include "dgi_requests.h"
#include "environment_guard.h"
#include "formats/answers.h"
#include "formats/validation.h"
#include "pki/convert.h"
#include "pki/elements.h"
#include "platform/settings.h"
#include "services/dgi_call.h"
#include "signing/cfe_signature.h"
#include "signing/context.h"
#include "simulator/cae_issue.h"
#include "simulator/dgi_identity.h"
#include "simulator/service.h"
#include "simulator/soap_check.h"
#include "simulator/times.h"
#include "test_pki.h"

namespace {

namespace fs = std::filesystem;
using xc::formats::AnswerKind;
using xc::formats::DgiAnswer;
using xc::formats::SignatureState;
using xctest::DgiProcess;

constexpr const char* kReception = "/efactura/ws_efactura";
constexpr const char* kCaeTicket = "90120000194";   // 214563210012, e-Ticket A 1-99999, valid now
constexpr const char* kCaeExpired = "90120000300";  // the same, valid in 2020 and 2021 only
constexpr const char* kCaeOther = "90120000400";    // 217777770013's e-Tickets

// answerDocument gives the document of a reception answer's xmlData, as DGI
// sends it (its markup unescaped).
std::string answerDocument(const std::string& body) {
  const size_t begin = body.find("<xmlData>"), end = body.find("</xmlData>");
  if (begin == std::string::npos || end == std::string::npos) return {};
  std::string text = body.substr(begin + 9, end - begin - 9);
  for (const auto& [from, to] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}})
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += std::strlen(to))
      text.replace(at, std::strlen(from), to);
  return text;
}

// caeDocument gives a CAE of DGI's schema, signed with DGI's test key.
std::string caeDocument(const std::string& numero, const std::string& ruc, const std::string& fa,
                        const std::string& fvd) {
  const xctest::TestPki& pki = xctest::TestPki::get();
  return xctest::signWithXmlsec(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CAE xmlns=\"http://cfe.dgi.gub.uy\" version=\"1.0\"><TmstFrma>"
      "2020-01-02T10:00:00-03:00</TmstFrma><DA><RucE>" +
          ruc + "</RucE><TCFE>101</TCFE><Serie>A</Serie><DNro>1</DNro><HNro>99999</HNro><TA>E</TA><NA>" + numero +
          "</NA><FA>" + fa + "</FA><FVD>" + fvd + "</FVD></DA>" + xctest::kAnswerSignatureTemplate + "</CAE>\n",
      pki.dgi.keyPem, pki.dgi.pem);
}

// The Caratula of an envelope, as DGI's schema wants it; empty fields take
// the company's values.
struct Caratula {
  std::string ruc = "214563210012";
  std::string idemisor{};
  std::string cantCfe{};      // empty: the number of CFEs
  std::string certificate{};  // Base64; empty: the open context's
  std::string version = " version=\"1.0\"";
};

std::string envelopeOf(const std::vector<std::string>& cfes, const Caratula& c) {
  std::string out = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<EnvioCFE xmlns=\"http://cfe.dgi.gub.uy\" "
                    "version=\"1.0\"><Caratula" +
                    c.version + "><RutReceptor>214844360018</RutReceptor><RUCEmisor>" + c.ruc +
                    "</RUCEmisor><Idemisor>" + c.idemisor + "</Idemisor><CantCFE>" +
                    (c.cantCfe.empty() ? std::to_string(cfes.size()) : c.cantCfe) + "</CantCFE><Fecha>" +
                    xctest::recentTmstFirma() + "</Fecha><X509Certificate>" +
                    (c.certificate.empty() ? xc::_xCryptoPub->x509certificate() : c.certificate) +
                    "</X509Certificate></Caratula>";
  for (const std::string& cfe : cfes) out += cfe;
  return out + "</EnvioCFE>";
}

class DgiCodesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    xc::decpki();
    ASSERT_FALSE(xc::xCrypCreate(pki.company.pem, pki.company.password).empty());
  }
  void TearDown() override {
    for (auto* s : {&service, &other})
      if (*s) {
        EXPECT_EQ((*s)->stop(), 0);
      }
    xc::xCrypClose();
  }

  // startTableService starts the service the refused envelopes go to: with
  // DGI's schemas, three CAEs, DGI's test key, a bound on envelopes.
  void startTableService() {
    const std::string today = xc::iso_datestring().substr(0, 10);
    const std::string later = std::to_string(std::stoi(today.substr(0, 4)) + 2) + today.substr(4);
    const std::pair<std::string, std::string> caes[] = {
        {kCaeTicket, caeDocument(kCaeTicket, "214563210012", "2020-01-01", later)},
        {kCaeExpired, caeDocument(kCaeExpired, "214563210012", "2020-01-01", "2021-12-31")},
        {kCaeOther, caeDocument(kCaeOther, "217777770013", "2020-01-01", later)},
    };
    std::vector<std::string> args = {"--http",      "--trust-ca", pki.caPem,   "--schemas", xctest::dgiSchemas(),
                                     "--dgi-cert",  pki.dgi.pem,  "--dgi-key", pki.dgi.keyPem, "--answer-delay",
                                     "0",           "--max-envelope-bytes", "100000", "--store", scratch.file("store"),
                                     "--cae"};
    for (const auto& [numero, text] : caes) {
      ASSERT_FALSE(text.empty());
      // DGI's schema holds for them.
      const auto v = xc::formats::validate(text, xctest::dgiSchemas());
      EXPECT_TRUE(v.ok()) << (v.errors.empty() ? v.reason : v.errors[0].path + ": " + v.errors[0].message);
      xctest::writeText(scratch.file("CAE_" + numero + ".xml"), text);
      args.push_back(scratch.file("CAE_" + numero + ".xml"));
    }
    service = std::make_unique<DgiProcess>(args);
    ASSERT_FALSE(service->base.empty());
    dgiCert = pki.dgi.pem;
  }

  // signedCfe gives e-Ticket `nro` of `ruc` signed with `context` (the open
  // one when null), naming the CAE `cae`; `change` edits its text before
  // signing.
  std::string signedCfe(int nro, const std::string& cae = kCaeTicket, xc::xCryptoUtils* context = nullptr,
                        const std::function<void(std::string&)>& change = {}) {
    std::string cfe = xctest::eTicket(nro);
    cfe = xc::replaceAll(cfe, "<CAE_ID>90120000194</CAE_ID>", "<CAE_ID>" + cae + "</CAE_ID>");
    if (change) change(cfe);
    const std::string lote = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<Lote>" + cfe + "</Lote>";
    const std::string out = context != nullptr ? xc::xCryptoSign(*context, 1, lote, "CFE", 0)
                                               : xc::xCryptoSign(1, lote, "CFE", 0);
    EXPECT_FALSE(out.empty()) << xc::lastSigningError();
    const std::vector<std::string> cfes = xctest::elementsOf(out, "CFE");
    return cfes.empty() ? std::string() : cfes[0];
  }

  // validateAnswer checks that an answer's document is valid against DGI's
  // schema, by our validator and by xmllint.
  void validateAnswer(const std::string& text) {
    const auto v = xc::formats::validate(text, xctest::dgiSchemas());
    EXPECT_TRUE(v.ok()) << (v.errors.empty() ? v.reason : v.errors[0].path + ": " + v.errors[0].message) << "\n"
                        << text;
    std::string root = text.substr(text.find('<') + 1);
    root = root.substr(0, root.find_first_of(" >"));
    const std::map<std::string, std::string> schemas = {{"ACKSobre", "ACKSobre.xsd"},
                                                        {"ACKCFE", "ACKCFE_DGI.xsd"},
                                                        {"ACKRepDiario", "ACKRepDiario.xsd"},
                                                        {"Respuestas", "ExcepcionesServicios.xsd"}};
    if (schemas.count(root) == 0) {
      ADD_FAILURE() << "not one of DGI's answers: " << text.substr(0, 300);
      return;
    }
    const std::string file = scratch.file("answer-" + std::to_string(++answers) + ".xml");
    xctest::writeText(file, text);
    std::string log;
    EXPECT_EQ(xctest::run("xmllint --noout --nonet --schema " + xctest::dgiSchemas() + "/" + schemas.at(root) + " " +
                              file + " 2>&1",
                          &log),
              0)
        << log;
  }

  // send posts an action's payload, signed under WS-Security with the open
  // context, checks the answer's document against DGI's schema and reads it
  // with the DGI certificate.
  DgiAnswer send(const DgiProcess& to, const std::string& action, const std::string& payload,
                 std::string* document = nullptr) {
    const xctest::HttpAnswer answer =
        xctest::post(to, "", kReception, xctest::dgiSoapAction(action), xctest::signedRequest(action, payload));
    EXPECT_EQ(answer.status, 200) << answer.body.substr(0, 600);
    const std::string text = answerDocument(answer.body);
    if (document != nullptr) *document = text;
    validateAnswer(text);
    return xc::formats::readDgiAnswer(answer.body, {.dgiCertificate = dgiCert});
  }

  // sobre sends an envelope and gives its acknowledgement, checked to be
  // DGI's (its signature held with the DGI certificate).
  xc::formats::AckSobre sobre(const DgiProcess& to, const std::string& envelope) {
    const DgiAnswer answer = send(to, "sobre", envelope);
    EXPECT_EQ(answer.kind, AnswerKind::kAckSobre) << answer.error;
    EXPECT_EQ(answer.sobre.signature.state, SignatureState::kHeld) << answer.sobre.signature.reason;
    return answer.sobre;
  }

  // estado asks for an accepted envelope's CFEs with formats' state request.
  xc::formats::AckCfe estado(const DgiProcess& to, const xc::formats::AckSobre& ack) {
    const std::string request = xc::formats::consultaCfe(ack);
    EXPECT_FALSE(request.empty());
    const DgiAnswer answer = send(to, "estado", request);
    EXPECT_EQ(answer.kind, AnswerKind::kAckCfe) << xc::formats::answerSummary(answer);
    EXPECT_EQ(answer.cfe.signature.state, SignatureState::kHeld) << answer.cfe.signature.reason;
    return answer.cfe;
  }

  const xctest::TestPki& pki = xctest::TestPki::get();
  xctest::ScratchDir scratch;
  xctest::MessageCapture messages;
  std::unique_ptr<DgiProcess> service, other;
  std::string dgiCert;
  int answers = 0;
};

// The settings of an environment file's export lines, in force while it
// lives.
class EnvironmentOf {
 public:
  explicit EnvironmentOf(const std::string& file) {
    const std::string text = xc::readstringfromfile(file);
    for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
      const std::string line = text.substr(at, text.find('\n', at) - at);
      const size_t equals = line.find('=');
      if (line.rfind("export ", 0) != 0 || equals == std::string::npos) continue;
      std::string value = line.substr(equals + 1);
      if (value.size() >= 2 && value.front() == '\'') value = value.substr(1, value.size() - 2);
      names_.push_back(line.substr(7, equals - 7));
      variables_.emplace_back(names_.back(), value);
    }
    environment_.emplace(xctest::settingsFromVariables());
  }
  bool has(const std::string& name) const { return std::find(names_.begin(), names_.end(), name) != names_.end(); }

 private:
  std::vector<std::string> names_;
  std::deque<xctest::VariableGuard> variables_;  // before the guard: the settings go back first
  std::optional<xctest::EnvironmentGuard> environment_;
};

// xmlDataContent gives the content of the xmlData element xcall gives.
std::string xmlDataContent(const std::string& answer) {
  const size_t begin = answer.find("<xmlData>"), end = answer.rfind("</xmlData>");
  return begin == std::string::npos || end == std::string::npos ? answer : answer.substr(begin + 9, end - begin - 9);
}

// DGI's own example envelope (ISO-8859-1, CRLF, the DGICFE: prefix, 8 CFEs of
// 8 types signed with a 1024-bit key in 2016), sent by DGI's test RUC with
// xcall and the service's export lines: received, and every CFE received
// (CAE-free). The service's DGI certificate, made at start, is exported as
// XCRYPTO_DGI_CERT, and the readers find its answers to be DGI's.
TEST_F(DgiCodesTest, DgisExampleEnvelopeIsReceived) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  const std::string sample = xctest::dgiSample("Sob_219999830019_Ej_Mod_19072016.xml");
  ASSERT_FALSE(sample.empty());
  EXPECT_TRUE(xc::formats::validate(sample, xctest::dgiSchemas()).ok());

  fs::create_directory(scratch.file("prueba"));
  const xctest::TestCert sender =
      pki.make({.name = "prueba", .organisation = "DGI RUC PRUEBA", .serialNumber = "RUC219999830019"},
               scratch.file("prueba"));
  ASSERT_FALSE(xc::xCrypCreate(sender.pem, sender.password).empty());
  service = std::make_unique<DgiProcess>(std::vector<std::string>{
      "--write-ca", scratch.file("dgi-ca.pem"), "--schemas", xctest::dgiSchemas(), "--answer-delay", "0",
      "--write-dgi-cert", scratch.file("dgi.pem"), "--env-file", scratch.file("dgi.env")});
  ASSERT_FALSE(service->base.empty());
  const std::string env = xc::readstringfromfile(scratch.file("dgi.env"));
  EXPECT_NE(env.find("export XCRYPTO_DGI_CERT='" + fs::absolute(scratch.file("dgi.pem")).string() + "'\n"),
            std::string::npos)
      << env;
  std::string subject;
  ASSERT_EQ(xctest::run("openssl x509 -noout -subject -nameopt RFC2253 -in dgi.pem", &subject), 0);
  EXPECT_NE(subject.find("serialNumber=RUC214844360018"), std::string::npos) << subject;
  EXPECT_NE(subject.find("O=DGI"), std::string::npos) << subject;

  const EnvironmentOf settings(scratch.file("dgi.env"));
  ASSERT_TRUE(settings.has("XCRYPTO_DGI_CERT"));
  const std::string sent = xc::xcall("sobre", sample);
  validateAnswer(xmlDataContent(sent));
  const DgiAnswer answer = xc::formats::readDgiAnswer(sent);  // XCRYPTO_DGI_CERT, from the export lines
  ASSERT_EQ(answer.kind, AnswerKind::kAckSobre) << answer.error << "\n" << sent;
  const xc::formats::AckSobre& ack = answer.sobre;
  EXPECT_EQ(ack.signature.state, SignatureState::kHeld) << ack.signature.reason;
  EXPECT_EQ(ack.estado, "AS");
  EXPECT_TRUE(ack.accepted());
  EXPECT_TRUE(ack.reasons.empty()) << ack.reasons[0].code << " " << ack.reasons[0].detail;
  EXPECT_EQ(ack.rucReceptor, "214844360018");
  EXPECT_EQ(ack.rucEmisor, "219999830019");
  EXPECT_EQ(ack.idEmisor, "2020");
  EXPECT_EQ(ack.cantidadCfe, "8");
  EXPECT_FALSE(ack.token.empty());

  const std::string state = xc::xcall("estado", xc::formats::consultaCfe(ack));
  validateAnswer(xmlDataContent(state));
  const DgiAnswer second = xc::formats::readDgiAnswer(state);
  ASSERT_EQ(second.kind, AnswerKind::kAckCfe) << second.error << "\n" << state;
  const xc::formats::AckCfe& cfes = second.cfe;
  EXPECT_EQ(cfes.signature.state, SignatureState::kHeld) << cfes.signature.reason;
  ASSERT_EQ(cfes.cfes.size(), 8u);
  const char* types[] = {"101", "102", "103", "111", "112", "181", "281", "182"};
  for (size_t k = 0; k < 8; ++k) {
    EXPECT_EQ(cfes.cfes[k].estado, "AE") << k << ": "
                                         << (cfes.cfes[k].reasons.empty() ? "" : cfes.cfes[k].reasons[0].detail);
    EXPECT_EQ(cfes.cfes[k].tipo, types[k]);
    EXPECT_EQ(cfes.cfes[k].tmstCfe, "2016-07-19T15:56:20-03:00");
  }
  EXPECT_EQ(cfes.cantCfeAceptados, "8");
  EXPECT_TRUE(cfes.accepted());
  EXPECT_EQ(xc::formats::answerSummary(second).substr(0, 10), "101 A 1 AE");
}

// One refused envelope per code of DGI's: each answered with exactly that
// code, in ACKSobre (S) or in the CFE's line of ACKCFE (E), and read back as
// DGI's answer.
TEST_F(DgiCodesTest, EachRefusalHasDgisCode) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  startTableService();
  int nro = 100;
  const auto valid = [&](const std::string& idemisor) {
    return envelopeOf({signedCfe(++nro)}, {.idemisor = idemisor});
  };
  // Certificates of the same company: a second one, and one of another CA.
  fs::create_directory(scratch.file("more"));
  const xctest::TestCert second = pki.make({.name = "segundo"}, scratch.file("more"));
  const xctest::TestCert foreign =
      pki.make({.name = "ajeno", .caOrganisation = "Otra Autoridad"}, scratch.file("more"));
  auto secondContext = xc::xCrypOpen(second.pem, second.password);
  auto foreignContext = xc::xCrypOpen(foreign.pem, foreign.password);
  ASSERT_TRUE(secondContext && foreignContext);

  // What goes before the refused envelope: an accepted one it repeats.
  const std::string first = envelopeOf({signedCfe(90)}, {.idemisor = "80"});
  const xc::formats::AckSobre firstAck = sobre(*service, first);
  ASSERT_EQ(firstAck.estado, "AS") << (firstAck.reasons.empty() ? "" : firstAck.reasons[0].detail);
  ASSERT_EQ(estado(*service, firstAck).cfes.at(0).estado, "AE");

  struct Case {
    std::string code;  // DGI's code the answer gives, and only that one
    std::string envelope;
    std::string detail;  // part of its detail
  };
  std::string padded = valid("12");
  padded.insert(padded.find("<EnvioCFE"), "<!--" + std::string(100000, '.') + "-->");
  const std::string tampered = xc::replaceAll(signedCfe(++nro), "molido", "molida");
  const Case cases[] = {
      {"S01", "<EnvioCFE xmlns=\"http://cfe.dgi.gub.uy\"><Caratula>", "not well-formed XML"},
      {"S02", envelopeOf({signedCfe(++nro)}, {.ruc = "217777770013", .idemisor = "2"}),
       "the Caratula's RUCEmisor 217777770013, WS-Security certificate RUC 214563210012"},
      {"S03",
       envelopeOf({signedCfe(++nro, kCaeTicket, foreignContext.get())},
                  {.idemisor = "3", .certificate = foreignContext->x509certificate()}),
       "does not chain to the trusted CA"},
      {"S04", envelopeOf({signedCfe(++nro)}, {.idemisor = "4", .version = ""}), "/EnvioCFE/Caratula"},
      {"S05", envelopeOf({signedCfe(++nro), signedCfe(++nro)}, {.idemisor = "5", .cantCfe = "3"}),
       "CantCFE is 3 and the envelope holds 2 CFEs"},
      {"S06", envelopeOf({signedCfe(++nro), signedCfe(++nro, kCaeTicket, secondContext.get())}, {.idemisor = "6"}),
       "signed with another certificate than the Caratula's"},
      {"S07", padded, "at most 100000 are accepted"},
      {"S08", envelopeOf({signedCfe(++nro)}, {.idemisor = "80"}), "was received as IDReceptor " + firstAck.idReceptor},
      {"E02", envelopeOf({signedCfe(90)}, {.idemisor = "20"}),
       "received in the envelope of IDReceptor " + firstAck.idReceptor},
      {"E03", envelopeOf({signedCfe(100000)}, {.idemisor = "30"}), "authorises series A numbers 1 to 99999"},
      {"E04", envelopeOf({tampered}, {.idemisor = "40"}), "digest"},
      {"E05",
       envelopeOf({signedCfe(++nro, kCaeTicket, nullptr,
                             [](std::string& t) { t = xc::replaceAll(t, "<FmaPago>1</FmaPago>", ""); })},
                  {.idemisor = "50"}),
       "FmaPago"},
      {"E07", envelopeOf({signedCfe(++nro, kCaeExpired)}, {.idemisor = "70"}), "is valid from 2020-01-01 to 2021-12-31"},
      {"E09", envelopeOf({signedCfe(++nro, kCaeOther)}, {.idemisor = "90"}), "authorises RUC 217777770013"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const xc::formats::AckSobre ack = sobre(*service, c.envelope);
    std::vector<xc::formats::AnswerReason> reasons = ack.reasons;
    if (c.code[0] == 'S') {
      EXPECT_EQ(ack.estado, "BS");
      EXPECT_TRUE(ack.token.empty());
    } else {
      ASSERT_EQ(ack.estado, "AS") << (ack.reasons.empty() ? "" : ack.reasons[0].code + " " + ack.reasons[0].detail);
      const xc::formats::AckCfe cfes = estado(*service, ack);
      ASSERT_EQ(cfes.cfes.size(), 1u);
      EXPECT_EQ(cfes.cfes[0].estado, "BE");
      EXPECT_EQ(cfes.cantCfeRechazados, "1");
      reasons = cfes.cfes[0].reasons;
    }
    ASSERT_EQ(reasons.size(), 1u);
    EXPECT_EQ(reasons[0].code, c.code) << reasons[0].detail;
    EXPECT_TRUE(reasons[0].known);
    EXPECT_NE(reasons[0].detail.find(c.detail), std::string::npos) << reasons[0].detail;
  }
  // The accepted envelope is still the only one of Idemisor 80.
  EXPECT_EQ(sobre(*service, valid("81")).estado, "AS");
}

// The CFE's KeyInfo certificate is told from the Caratula's by what it is,
// not by how its Base64 text is written: the Caratula's in lines of 64
// characters is still the signer's; another certificate, in the same lines
// or not, is not (S06).
TEST_F(DgiCodesTest, TheCaratulasCertificateIsTheSignersHoweverItIsWritten) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  startTableService();
  const xctest::TestCert second = pki.make({.name = "segundo"}, scratch.path());
  auto secondContext = xc::xCrypOpen(second.pem, second.password);
  ASSERT_TRUE(secondContext);
  auto inLines = [](const std::string& base64) {
    std::string out;
    for (size_t at = 0; at < base64.size(); at += 64) out += "\n" + base64.substr(at, 64);
    return out + "\n";
  };
  const std::string own = xc::_xCryptoPub->x509certificate();
  struct Case {
    std::string certificate;  // the Caratula's
    xc::xCryptoUtils* signer;  // the CFE's; null: the open context
    std::string estado;
  };
  const Case cases[] = {
      {own, nullptr, "AS"},
      {inLines(own), nullptr, "AS"},
      {inLines(own), secondContext.get(), "BS"},
      {own, secondContext.get(), "BS"},
  };
  int idemisor = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(idemisor + 1));
    ++idemisor;
    const std::string envelope =
        envelopeOf({signedCfe(idemisor, kCaeTicket, c.signer)}, {.idemisor = std::to_string(idemisor),
                                                                  .certificate = c.certificate});
    const xc::formats::AckSobre ack = sobre(*service, envelope);
    EXPECT_EQ(ack.estado, c.estado) << (ack.reasons.empty() ? "" : ack.reasons[0].code + " " + ack.reasons[0].detail);
    if (c.estado == "BS") {
      ASSERT_EQ(ack.reasons.size(), 1u);
      EXPECT_EQ(ack.reasons[0].code, "S06") << ack.reasons[0].detail;
    }
  }
}

// A service that gives the second message an hour after the reception: asked
// at once, DGI's exception 105, saying from when.
TEST_F(DgiCodesTest, TheStateWaitsForFechahora) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  service = std::make_unique<DgiProcess>(
      std::vector<std::string>{"--http", "--trust-ca", pki.caPem, "--answer-delay", "1h", "--dgi-cert", pki.dgi.pem,
                               "--dgi-key", pki.dgi.keyPem});
  ASSERT_FALSE(service->base.empty());
  dgiCert = pki.dgi.pem;
  const std::time_t before = std::time(nullptr);
  const xc::formats::AckSobre ack = sobre(*service, envelopeOf({signedCfe(1)}, {.idemisor = "1"}));
  ASSERT_TRUE(ack.accepted());
  const std::optional<std::time_t> from = xc::parseDateTime(ack.fechahora);
  ASSERT_TRUE(from) << ack.fechahora;
  EXPECT_GE(*from, before + 3600);
  EXPECT_LE(*from, std::time(nullptr) + 3600);
  const DgiAnswer early = send(*service, "estado", xc::formats::consultaCfe(ack));
  ASSERT_EQ(early.kind, AnswerKind::kServiceException) << xc::formats::answerSummary(early);
  EXPECT_EQ(early.exceptions.at(0).code, "105");
  EXPECT_EQ(early.exceptions.at(0).detail, "ask from " + ack.fechahora);
}

// The second message is there only from Fechahora; before, DGI's exception
// 105. The service's clock is the layer's, set here.
TEST(DgiServiceInProcess, TheStateIsGivenFromFechahora) {
  xc::decpki();
  const xctest::TestPki& pki = xctest::TestPki::get();
  xctest::ScratchDir scratch;
  xctest::MessageCapture messages;
  ASSERT_TRUE(dgi::xmlSecurityReady());
  ASSERT_FALSE(xc::xCrypCreate(pki.company.pem, pki.company.password).empty());
  const std::time_t start = std::time(nullptr);
  xctest::FixedClock clock(start);
  dgi::Options options;
  options.answerDelaySeconds = 600;
  dgi::Trust trust;
  ASSERT_TRUE(trust.load(pki.caPem));
  dgi::Store store;
  std::string error;
  ASSERT_TRUE(store.open("", &error));
  const std::optional<dgi::DgiIdentity> identity = dgi::DgiIdentity::make();
  ASSERT_TRUE(identity);
  dgi::DgiService service(options, trust, store, dgi::Registry::builtIn(), *identity);
  xctest::writeText("dgi.pem", identity->certificatePem());
  auto ask = [&](const std::string& action, const std::string& payload, xc::xCryptoUtils* sender = nullptr) {
    const std::string body = xc::ConvertUTF8(sender != nullptr ? sender->SignSoap(payload, action)
                                                               : xc::_xCryptoPub->SignSoap(payload, action));
    const std::string soapAction = xctest::dgiSoapAction(action);
    const dgi::Reply reply =
        service.handle(dgi::kEndpoints[1], {"POST", "text/xml; charset=utf-8", soapAction, body, true});
    EXPECT_EQ(reply.status, 200) << reply.body;
    return xc::formats::readDgiAnswer(reply.body, {.dgiCertificate = "dgi.pem"});
  };
  auto envelope = [&](int nro, xc::xCryptoUtils* context, const std::string& ruc = "214563210012") {
    const std::string lote =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<Lote>" + xctest::eTicket(nro, ruc) + "</Lote>";
    const std::string cfe = xctest::elementsOf(xc::xCryptoSign(*context, 1, lote, "CFE", 0), "CFE").at(0);
    return "<EnvioCFE xmlns=\"http://cfe.dgi.gub.uy\" version=\"1.0\"><Caratula version=\"1.0\"><RUCEmisor>" +
           xc::getvalue(xc::gettoken(cfe, "RUCEmisor", 1)) + "</RUCEmisor><Idemisor>" + std::to_string(nro) +
           "</Idemisor><CantCFE>1</CantCFE></Caratula>" + cfe + "</EnvioCFE>";
  };
  auto company = xc::xCrypOpen(pki.company.pem, pki.company.password);
  ASSERT_TRUE(company);

  const DgiAnswer sent = ask("sobre", envelope(1, company.get()));
  ASSERT_EQ(sent.kind, AnswerKind::kAckSobre) << sent.error;
  ASSERT_TRUE(sent.sobre.accepted()) << xc::formats::answerSummary(sent);
  EXPECT_EQ(sent.sobre.fechahora, dgi::uruguayTime(start + 600));
  const std::string state = xc::formats::consultaCfe(sent.sobre);
  auto exceptionOf = [](const DgiAnswer& a) {
    return a.kind == AnswerKind::kServiceException ? a.exceptions.at(0).code : "no exception";
  };
  EXPECT_EQ(exceptionOf(ask("estado", state)), "105");
  clock.set(start + 599);
  const DgiAnswer early = ask("estado", state);
  EXPECT_EQ(exceptionOf(early), "105");
  EXPECT_NE(early.exceptions.at(0).detail.find(sent.sobre.fechahora), std::string::npos);
  EXPECT_TRUE(early.exceptions.at(0).known);
  clock.set(start + 600);
  const DgiAnswer given = ask("estado", state);
  ASSERT_EQ(given.kind, AnswerKind::kAckCfe) << xc::formats::answerSummary(given);
  EXPECT_TRUE(given.cfe.accepted());

  // A token of another envelope (3) or of another RUC's (4), an envelope
  // that is none of the sender's (104), an IdReceptor that is no positive
  // number (2).
  const DgiAnswer again = ask("sobre", envelope(2, company.get()));
  ASSERT_TRUE(again.sobre.accepted()) << xc::formats::answerSummary(again);
  auto otherCompany = xc::xCrypOpen(pki.other.pem, pki.other.password);
  ASSERT_TRUE(otherCompany);
  const DgiAnswer ofOther = ask("sobre", envelope(3, otherCompany.get(), "217777770013"), otherCompany.get());
  ASSERT_TRUE(ofOther.sobre.accepted()) << xc::formats::answerSummary(ofOther);
  struct Case {
    std::string idReceptor, token, codigo;
  } cases[] = {
      {sent.sobre.idReceptor, again.sobre.token, "3"},
      {sent.sobre.idReceptor, ofOther.sobre.token, "4"},
      {ofOther.sobre.idReceptor, sent.sobre.token, "104"},
      {"999", sent.sobre.token, "104"},
      {"0", sent.sobre.token, "2"},
      {"-4", sent.sobre.token, "2"},
      {"x1", sent.sobre.token, "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.idReceptor + " " + c.codigo);
    const DgiAnswer a = ask("estado", "<ConsultaCFE xmlns=\"http://dgi.gub.uy\"><IdReceptor>" + c.idReceptor +
                                          "</IdReceptor><Token>" + c.token + "</Token></ConsultaCFE>");
    EXPECT_EQ(exceptionOf(a), c.codigo) << xc::formats::answerSummary(a);
  }
  xc::xCrypClose();
}

// The client's check of DGI's signature: the service's acknowledgement holds
// with its DGI certificate (and xmlsec1 agrees); one signed with another key,
// or changed after signing, is reported as not DGI's.
TEST_F(DgiCodesTest, AForgedAcknowledgementIsNotDgis) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  startTableService();
  std::string document;
  const DgiAnswer answer = send(*service, "sobre", envelopeOf({signedCfe(7)}, {.idemisor = "7"}), &document);
  ASSERT_EQ(answer.kind, AnswerKind::kAckSobre);
  ASSERT_TRUE(answer.accepted());
  std::string log;
  EXPECT_TRUE(xctest::xmlsecVerify(document, "--trusted-pem " + pki.caPem, &log)) << log;

  // The same answer signed by another key (another company's).
  std::string unsignedAck = xctest::withoutSignature(document);
  unsignedAck.insert(unsignedAck.rfind("</ACKSobre>"), xctest::kAnswerSignatureTemplate);
  const std::string forged = xctest::signWithXmlsec(unsignedAck, pki.other.keyPem, pki.other.pem);
  ASSERT_FALSE(forged.empty());
  // Changed after signing: rejected turned into received.
  const std::string changed = xc::replaceAll(document, "<IDEmisor>7</IDEmisor>", "<IDEmisor>8</IDEmisor>");
  ASSERT_NE(changed, document);
  for (const std::string& text : {forged, changed}) {
    const DgiAnswer read = xc::formats::readDgiAnswer(text, {.dgiCertificate = dgiCert});
    ASSERT_EQ(read.kind, AnswerKind::kAckSobre);
    EXPECT_EQ(read.sobre.signature.state, SignatureState::kFailed);
    EXPECT_FALSE(read.sobre.signature.trusted());
    EXPECT_FALSE(read.accepted());
    EXPECT_EQ(xc::formats::answerSummary(read).rfind("NOT DGI'S ANSWER", 0), 0u) << xc::formats::answerSummary(read);
  }
  // The setting XCRYPTO_DGI_CERT is what the readers use by default.
  xc::platform::updateSettings([&](xc::platform::Settings& s) { s.dgiCertificate = dgiCert; });
  EXPECT_EQ(xc::formats::readDgiAnswer(document).sobre.signature.state, SignatureState::kHeld);
  EXPECT_EQ(xc::formats::readDgiAnswer(forged).sobre.signature.state, SignatureState::kFailed);
  xc::platform::updateSettings([](xc::platform::Settings& s) { s.dgiCertificate.clear(); });
}

// Daily reports: AR, or BR with DGI's R codes (R02, R04, R06 with the
// schemas); the same report again is DGI's exception 109.
TEST_F(DgiCodesTest, ReportsGetDgisCodes) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  startTableService();
  // DGI's example report, sent by its issuer.
  fs::create_directory(scratch.file("reporta"));
  const xctest::TestCert issuer = pki.make({.name = "reporta", .serialNumber = "RUC219000090011"}, scratch.file("reporta"));
  ASSERT_FALSE(xc::xCrypCreate(issuer.pem, issuer.password).empty());
  const std::string sample = xctest::dgiSample("Rep_219000090011_20120511_01_Ej_Mod_27032014.xml");
  ASSERT_FALSE(sample.empty());
  const DgiAnswer received = send(*service, "reporte", sample);
  ASSERT_EQ(received.kind, AnswerKind::kAckRepDiario) << received.error;
  EXPECT_EQ(received.reporte.estado, "AR") << xc::formats::answerSummary(received);
  EXPECT_EQ(received.reporte.signature.state, SignatureState::kHeld);
  const DgiAnswer again = send(*service, "reporte", sample);
  ASSERT_EQ(again.kind, AnswerKind::kServiceException) << xc::formats::answerSummary(again);
  EXPECT_EQ(again.exceptions.at(0).code, "109");

  struct Case {
    std::string code, report, detail;
  } cases[] = {
      {"R02", "<Reporte", "not well-formed XML"},
      {"R02", "<EnvioCFE xmlns=\"http://cfe.dgi.gub.uy\"/>", "not a Reporte"},
      {"R04", xc::replaceAll(sample, "219000090011", "214563210012"), "RUCEmisor 214563210012"},
      {"R06",
       "<Reporte xmlns=\"http://cfe.dgi.gub.uy\" version=\"1.0\"><Caratula><RUCEmisor>219000090011</RUCEmisor>"
       "<FechaResumen>2026-12-22</FechaResumen><SecEnvio>1</SecEnvio></Caratula></Reporte>",
       "/Reporte/Caratula"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code + " " + c.report.substr(0, 40));
    const DgiAnswer a = send(*service, "reporte", c.report);
    ASSERT_EQ(a.kind, AnswerKind::kAckRepDiario) << a.error;
    EXPECT_EQ(a.reporte.estado, "BR");
    ASSERT_EQ(a.reporte.reasons.size(), 1u);
    EXPECT_EQ(a.reporte.reasons[0].code, c.code);
    EXPECT_NE(a.reporte.reasons[0].detail.find(c.detail), std::string::npos) << a.reporte.reasons[0].detail;
  }
}

}  // namespace

// A CAE the service issues itself (--issue-cae): DGI's CAE document, valid
// against CAE.xsd (ours and xmllint's), signed with the service's DGI key
// (xmlsec1 holds to it), numbered after the CAEs given, and checked as a
// --cae is: a number inside its range is received, one outside it is E03.
TEST_F(DgiCodesTest, AnIssuedCaeIsDgisAndChecked) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  const std::string given = scratch.file("CAE_given.xml"), issued = scratch.file("CAE_issued.xml");
  const std::string later = std::to_string(std::stoi(xc::iso_datestring().substr(0, 4)) + 2) + "-12-31";
  xctest::writeText(given, caeDocument("90000000001", "214563210012", "2020-01-01", later));
  const std::string dayBefore = dgi::uruguayTime(std::time(nullptr)).substr(0, 10);
  service = std::make_unique<DgiProcess>(std::vector<std::string>{
      "--http", "--trust-ca", pki.caPem, "--schemas", xctest::dgiSchemas(), "--dgi-cert", pki.dgi.pem, "--dgi-key",
      pki.dgi.keyPem, "--answer-delay", "0", "--cae", given, "--issue-cae", "214563210012:101:B:1-10:" + issued});
  ASSERT_FALSE(service->base.empty());
  dgiCert = pki.dgi.pem;
  const std::string dayAfter = dgi::uruguayTime(std::time(nullptr)).substr(0, 10);

  const std::string text = xc::readstringfromfile(issued);
  ASSERT_FALSE(text.empty());
  const auto v = xc::formats::validate(text, xctest::dgiSchemas());
  EXPECT_TRUE(v.ok()) << (v.errors.empty() ? v.reason : v.errors[0].path + ": " + v.errors[0].message) << "\n" << text;
  std::string log;
  EXPECT_EQ(xctest::run("xmllint --noout --nonet --schema " + xctest::dgiSchemas() + "/CAE.xsd " + issued + " 2>&1",
                        &log),
            0)
      << log;
  EXPECT_TRUE(xctest::xmlsecVerify(text, "--trusted-pem " + pki.dgi.caPem, &log)) << log;
  const std::optional<xc::formats::Cae> cae = xc::formats::readCae(text, &log);
  ASSERT_TRUE(cae) << log;
  EXPECT_EQ(cae->numero, "90000000002");  // 90000000001 is the given one's
  EXPECT_EQ(cae->rucEmisor, "214563210012");
  EXPECT_EQ(cae->tipo, "101");
  EXPECT_EQ(cae->serie, "B");
  EXPECT_EQ(cae->desde, 1u);
  EXPECT_EQ(cae->hasta, 10u);
  EXPECT_TRUE(cae->autorizado == dayBefore || cae->autorizado == dayAfter) << cae->autorizado;
  EXPECT_EQ(cae->vence, std::to_string(std::stoi(cae->autorizado.substr(0, 4)) + dgi::kCaeYears) +
                            (cae->autorizado.substr(4) == "-02-29" ? "-02-28" : cae->autorizado.substr(4)));
  EXPECT_NE(text.find("<TA>E</TA>"), std::string::npos);

  // e-Tickets of series B signed now (the day of the CAE), naming it.
  const auto seriesB = [](std::string& t) {
    const std::string now = dgi::uruguayTime(std::time(nullptr));
    t = xc::replaceAll(t, "<Serie>A</Serie>", "<Serie>B</Serie>");
    const size_t from = t.find("<TmstFirma>") + 11, to = t.find("</TmstFirma>");
    t.replace(from, to - from, now);
    const size_t day = t.find("<FchEmis>") + 9;
    t.replace(day, 10, now.substr(0, 10));
  };
  const xc::formats::AckSobre ack = sobre(*service, envelopeOf({signedCfe(10, "90000000002", nullptr, seriesB),
                                                                signedCfe(11, "90000000002", nullptr, seriesB)},
                                                               {.idemisor = "1"}));
  ASSERT_EQ(ack.estado, "AS") << (ack.reasons.empty() ? "" : ack.reasons[0].code + " " + ack.reasons[0].detail);
  const xc::formats::AckCfe cfes = estado(*service, ack);
  ASSERT_EQ(cfes.cfes.size(), 2u);
  EXPECT_EQ(cfes.cfes[0].estado, "AE") << (cfes.cfes[0].reasons.empty() ? "" : cfes.cfes[0].reasons[0].detail);
  EXPECT_EQ(cfes.cfes[1].estado, "BE");
  ASSERT_EQ(cfes.cfes[1].reasons.size(), 1u);
  EXPECT_EQ(cfes.cfes[1].reasons[0].code, "E03");
  EXPECT_NE(cfes.cfes[1].reasons[0].detail.find("CAE 90000000002 authorises series B numbers 1 to 10"),
            std::string::npos)
      << cfes.cfes[1].reasons[0].detail;
}

// What --issue-cae takes: RUC:TIPO:SERIE:DESDE-HASTA:FILE, each field of its
// form; the file is the rest of the text.
TEST(IssueCaeOption, ReadsItsFields) {
  const std::optional<dgi::CaeGrant> grant = dgi::parseCaeGrant("214563210012:111:1A:5-9999999:dir/a:b.xml", nullptr);
  ASSERT_TRUE(grant);
  EXPECT_EQ(grant->ruc, "214563210012");
  EXPECT_EQ(grant->tipo, "111");
  EXPECT_EQ(grant->serie, "1A");
  EXPECT_EQ(grant->desde, 5u);
  EXPECT_EQ(grant->hasta, 9999999u);
  EXPECT_EQ(grant->file, "dir/a:b.xml");
  const char* refused[] = {
      "",
      "214563210012:101:A:1-10",         // no FILE
      "214563210012:101:A:1-10:",        // an empty FILE
      "21456321001:101:A:1-10:f",        // 11 digits
      "214563210012:100:A:1-10:f",       // no CFE type
      "214563210012:101:a:1-10:f",       // a small letter
      "214563210012:101:0A:1-10:f",      // 0 before the letter
      "214563210012:101:A:0-10:f",       // from 0
      "214563210012:101:A:10-9:f",       // backwards
      "214563210012:101:A:1-10000000:f", // eight digits
      "214563210012:101:A:1:f",          // no range
      "214563210012:101:A:-1-5:f",
  };
  for (const char* text : refused) {
    std::string why;
    EXPECT_FALSE(dgi::parseCaeGrant(text, &why)) << text;
    EXPECT_FALSE(why.empty()) << text;
  }
}

// DGI's content rules at the local DGI: a CFE that breaks one is answered BE
// with the rule's code and its finding as the detail (E05, E10; E12 for a
// note whose referenced CFE of the service's CAEs was never received), the
// others of the envelope AE; --rules warn and off accept it.
TEST_F(DgiCodesTest, ContentRulesAnswerBeWithTheRulesCode) {
  const std::string given = scratch.file("CAE_given.xml");
  const std::string later = std::to_string(std::stoi(xc::iso_datestring().substr(0, 4)) + 2) + "-12-31";
  xctest::writeText(given, caeDocument(kCaeTicket, "214563210012", "2020-01-01", later));
  auto start = [&](const std::string& mode, std::unique_ptr<DgiProcess>& into) {
    into = std::make_unique<DgiProcess>(std::vector<std::string>{
        "--http", "--trust-ca", pki.caPem, "--dgi-cert", pki.dgi.pem, "--dgi-key", pki.dgi.keyPem, "--answer-delay", "0",
        "--cae", given, "--issue-cae", "214563210012:102:A:1-10:" + scratch.file("CAE_102_" + mode + ".xml"),
        "--rules", mode});
    ASSERT_FALSE(into->base.empty());
  };
  dgiCert = pki.dgi.pem;
  // Signed now, the day of the CAE issued at start.
  const auto signedNow = [](std::string& t) {
    const std::string now = dgi::uruguayTime(std::time(nullptr));
    const size_t from = t.find("<TmstFirma>") + 11, to = t.find("</TmstFirma>");
    t.replace(from, to - from, now);
    t.replace(t.find("<FchEmis>") + 9, 10, now.substr(0, 10));
  };
  const auto note = [&](int to) {
    return [&signedNow, to](std::string& t) {
      signedNow(t);
      t = xc::replaceAll(t, "<TipoCFE>101<", "<TipoCFE>102<");
      t = xc::replaceAll(t, "<CAEData>",
                         "<Referencia><Referencia><NroLinRef>1</NroLinRef><TpoDocRef>101</TpoDocRef><Serie>A</Serie>"
                         "<NroCFERef>" + std::to_string(to) + "</NroCFERef></Referencia></Referencia><CAEData>");
    };
  };
  const std::vector<std::string> cfes = {
      signedCfe(1, kCaeTicket, nullptr, signedNow),
      signedCfe(2, kCaeTicket, nullptr,
                [&](std::string& t) {
                  signedNow(t);
                  t = xc::replaceAll(t, "<MntTotal>122.00<", "<MntTotal>130.00<");
                }),
      signedCfe(3, kCaeTicket, nullptr,
                [&](std::string& t) {
                  signedNow(t);
                  t = xc::replaceAll(t, "<TpoMoneda>UYU<", "<TpoMoneda>USD<");
                }),
      signedCfe(1, "90000000001", nullptr, note(1)),
      signedCfe(2, "90000000001", nullptr, note(7)),
  };
  start("on", service);
  const xc::formats::AckSobre ack = sobre(*service, envelopeOf(cfes, {.idemisor = "1"}));
  ASSERT_EQ(ack.estado, "AS") << (ack.reasons.empty() ? "" : ack.reasons[0].code + " " + ack.reasons[0].detail);
  const xc::formats::AckCfe answered = estado(*service, ack);
  ASSERT_EQ(answered.cfes.size(), 5u);
  struct Want {
    const char* estado;
    const char* code;
    const char* detail;
  };
  const Want wants[] = {
      {"AE", "", ""},
      {"BE", "E05", "101 A 2: A-C124 MntTotal 130.00, DGI's formula gives 122.00: E05"},
      {"BE", "E10", "101 A 3: A-C111 TpoCambio absent, expected the exchange rate of USD: E10"},
      {"AE", "", ""},
      {"BE", "E12", "102 A 2: F-C3 Referencia 101 A 7, expected a CFE in DGI's records: E12"},
  };
  for (size_t k = 0; k < 5; ++k) {
    SCOPED_TRACE(k);
    const auto& got = answered.cfes[k];
    EXPECT_EQ(got.estado, wants[k].estado) << (got.reasons.empty() ? "" : got.reasons[0].detail);
    if (std::string(wants[k].code).empty()) continue;
    ASSERT_EQ(got.reasons.size(), 1u);
    EXPECT_EQ(got.reasons[0].code, wants[k].code);
    EXPECT_EQ(got.reasons[0].detail, wants[k].detail);
  }
  EXPECT_EQ(service->stop(), 0);
  service.reset();

  for (const char* mode : {"warn", "off"}) {
    SCOPED_TRACE(mode);
    start(mode, other);
    const xc::formats::AckSobre sent = sobre(*other, envelopeOf(cfes, {.idemisor = "1"}));
    ASSERT_EQ(sent.estado, "AS");
    for (const auto& c : estado(*other, sent).cfes) EXPECT_EQ(c.estado, "AE");
    EXPECT_EQ(other->stop(), 0);
    other.reset();
  }
}

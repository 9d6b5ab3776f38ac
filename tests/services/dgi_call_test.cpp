// xcall and xHayWS against a loopback DGI: the endpoint and SOAP action of
// every row under the marker files, the bytes on the wire, the answers, and
// the paths that send nothing.
#include <gmock/gmock.h>

#include "checkers.h"
#include "pki/elements.h"
#include "services/dgi_call.h"
#include "services/exchange_rate.h"
#include "services/inbox.h"
#include "services/queries.h"
#include "signing/cfe_signature.h"
#include "services_fixture.h"

namespace svctest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

const std::string kPrefix = "http://dgi.gub.uyaction/";

struct Row {
  std::string action;
  std::string soapAction;  // after the prefix
  bool reception;
};

const Row kRows[] = {
    {"sobre", "AWS_EFACTURA.EFACRECEPCIONSOBRE", true},
    {"reporte", "AWS_EFACTURA.EFACRECEPCIONREPORTE", true},
    {"estado", "AWS_EFACTURA.EFACCONSULTARESTADOENVIO", true},
    {"ruc", "AWS_eFactura_Consultas.EFACCONSULTARRUCEMISORES", false},
    {"statcfe", "AWS_eFactura_Consultas.EFACCONSULTARESTADOCFE", false},
    {"statrep", "AWS_eFactura_Consultas.EFACCONSULTARENVIOSREPORTE", false},
    {"resprep", "AWS_eFactura_Consultas.EFACCONSULTARRESPUESTAREPORTE", false},
    {"diacfe", "AWS_eFactura_Consultas.EFACCONSULTARCFERECIBIDOS", false},
    {"envios", "AWS_eFactura_Consultas.EFACCONSULTARENVIOSCFE", false},
    {"SOBRE", "AWS_EFACTURA.EFACRECEPCIONSOBRE", true},
    {"sobre   ", "AWS_EFACTURA.EFACRECEPCIONSOBRE", true},
    {"StatCFE", "AWS_eFactura_Consultas.EFACCONSULTARESTADOCFE", false},
};

class DgiCallTest : public ServicesTest {
 protected:
  // received gives the one request the DGI server got.
  xctest::ReceivedRequest received() {
    auto got = dgi().requests();
    EXPECT_EQ(got.size(), 1u);
    return got.empty() ? xctest::ReceivedRequest{} : got.front();
  }
};

TEST_F(DgiCallTest, EndpointAndSoapActionOfEveryRowUnderTheMarkerFiles) {
  struct Markers {
    bool certification, test;
    const char* reception;  // path reached by the reception actions
  } combinations[] = {
      {false, false, kProductionPath},
      {true, false, kCertificationPath},
      {false, true, kBridgePath},
      {true, true, kCertificationPath},
  };
  for (const auto& m : combinations) {
    std::filesystem::remove(scratch.file("_dgihomologacion.txt"));
    std::filesystem::remove(scratch.file("_dgiprueba.txt"));
    if (m.certification) touch("_dgihomologacion.txt");
    if (m.test) touch("_dgiprueba.txt");
    for (const auto& row : kRows) {
      SCOPED_TRACE(row.action + " certification=" + std::to_string(m.certification) +
                   " test=" + std::to_string(m.test));
      dgi().clear();
      EXPECT_EQ(xc::xcall(row.action, "<a>1</a>"), "");  // the empty reply holds no answer element
      auto got = received();
      EXPECT_EQ(got.method, "POST");
      EXPECT_EQ(got.path, row.reception ? m.reception : kConsultationPath);
      EXPECT_EQ(got.header("soapaction"), "\"" + kPrefix + row.soapAction + "\"");
      EXPECT_EQ(got.header("content-type"), "text/xml; charset=utf-8");
    }
  }
}

TEST_F(DgiCallTest, SoapActionPrefixFollowsTheServiceNamespace) {
  xc::platform::settings().serviceNamespace = "urn:dgi:prueba/";
  EXPECT_EQ(xc::xcall("estado", "<a>1</a>"), "");
  EXPECT_EQ(received().header("soapaction"), "\"urn:dgi:prueba/action/AWS_EFACTURA.EFACCONSULTARESTADOENVIO\"");
}

TEST_F(DgiCallTest, WireCarriesUtf8BytesWhoseDigestVerifies) {
  std::string signedCfe = xc::xCryptoSign(1, "<EnvioCFE>" + xctest::sampleCfe(1) + "</EnvioCFE>", "CFE", 0);
  ASSERT_FALSE(signedCfe.empty());
  signedCfe += "<Nota>caf\xC3\xA9</Nota>";
  const std::string envelope = xc::_xCryptoPub->SignSoap(signedCfe, "sobre");
  EXPECT_EQ(xc::xcall("sobre", signedCfe), "");
  const std::string body = received().body;
  EXPECT_EQ(body, xc::ConvertUTF8(envelope));
  EXPECT_THAT(body, HasSubstr("caf\xC3\xA9"));
  // The digest in the header is that of the body bytes as received.
  std::string digest = xc::getvalue(xc::gettoken(body, "DigestValue", 1));
  EXPECT_EQ(digest, xctest::sha1Base64(xc::gettoken(body, "s:Body", 1)));
  std::string log;
  EXPECT_TRUE(xctest::xmlsecVerify(body,
                                   "--id-attr:Id http://schemas.xmlsoap.org/soap/envelope/:Body --pubkey-cert-pem " +
                                       pki.company.pem,
                                   &log))
      << log;
}

TEST_F(DgiCallTest, ReceptionAnswerIsTheUnescapedXmlDataInUtf8) {
  answer(soapResponse(
      "<WS_eFactura.EFACRECEPCIONSOBREResponse xmlns=\"http://dgi.gub.uy\"><Dataout><xmlData>&lt;ACKSobre&gt;"
      "&lt;Detalle&gt;Recepci\xC3\xB3n&lt;/Detalle&gt;&lt;/ACKSobre&gt;</xmlData><xmlData>segundo</xmlData>"
      "</Dataout></WS_eFactura.EFACRECEPCIONSOBREResponse>"));
  EXPECT_EQ(xc::xcall("sobre", "<a>1</a>"),
            "<xmlData><ACKSobre&gt;<Detalle&gt;Recepci\xC3\xB3n</Detalle&gt;</ACKSobre&gt;</xmlData>");
}

TEST_F(DgiCallTest, ConsultationAnswerIsItsRowsElementInLatin1) {
  answer(soapResponse(
      "<Rucemisoresmail><MAIL>r\xC3\xBA@x.uy</MAIL></Rucemisoresmail>"
      "<Ackconsultaestadocfe><Estado>AE</Estado></Ackconsultaestadocfe>"
      "<Ackconsultaenviosreporte>rep</Ackconsultaenviosreporte>"
      "<Ackrepdiario>diario</Ackrepdiario>"
      "<Ackconsultaecferecibidos>e-recibidos</Ackconsultaecferecibidos>"
      "<Ackconsultacferecibidos>recibidos</Ackconsultacferecibidos>"
      "<Ackconsultaenvioscfe>envios \xC3\xB1</Ackconsultaenvioscfe>"
      "<Ackconsultaestadocfe>otro</Ackconsultaestadocfe>"));
  struct Case {
    xc::Edition edition;
    std::string action, want;
  } cases[] = {
      {xc::Edition::kXcrypto, "ruc", "<Rucemisoresmail><MAIL>r\xFA@x.uy</MAIL></Rucemisoresmail>"},
      {xc::Edition::kXcrypto, "statcfe", "<Ackconsultaestadocfe><Estado>AE</Estado></Ackconsultaestadocfe>"},
      {xc::Edition::kXcrypto, "statrep", "<Ackconsultaenviosreporte>rep</Ackconsultaenviosreporte>"},
      {xc::Edition::kXcrypto, "resprep", "<Ackrepdiario>diario</Ackrepdiario>"},
      {xc::Edition::kXcrypto, "envios", "<Ackconsultaenvioscfe>envios \xF1</Ackconsultaenvioscfe>"},
      {xc::Edition::kXcrypto, "diacfe", "<Ackconsultaecferecibidos>e-recibidos</Ackconsultaecferecibidos>"},
      {xc::Edition::kXcrypto5, "diacfe", "<Ackconsultacferecibidos>recibidos</Ackconsultacferecibidos>"},
  };
  for (const auto& c : cases) {
    xc::selectEdition(c.edition);
    EXPECT_EQ(xc::xcall(c.action, "<a>1</a>"), c.want) << c.action;
  }
}

TEST_F(DgiCallTest, AnswerWithoutItsElementIsEmpty) {
  struct Case {
    std::string body;
    int status;
  } cases[] = {
      {soapResponse("<SOAP-ENV:Fault><faultcode>SOAP-ENV:Client</faultcode><faultstring>Firma inv\xC3\xA1lida"
                    "</faultstring></SOAP-ENV:Fault>"),
       500},
      {"", 200},
      {soapResponse("<Otro>x</Otro>"), 200},
  };
  for (const auto& c : cases) {
    answer(c.body, c.status);
    EXPECT_EQ(xc::xcall("sobre", "<a>1</a>"), "") << c.status;
    EXPECT_EQ(xc::xcall("statcfe", "<a>1</a>"), "") << c.status;
  }
  EXPECT_EQ(dgi().requests().size(), 6u);
}

// Beside the empty answer, the call detail says what came back: the HTTP
// status, the SOAP fault string and the whole answer; or that nothing did.
TEST_F(DgiCallTest, CallDetailTellsWhatCameBack) {
  const std::string fault = soapResponse(
      "<SOAP-ENV:Fault><faultcode>SOAP-ENV:Client</faultcode><faultstring> Firma inv\xC3\xA1lida &lt;S01&gt; "
      "</faultstring></SOAP-ENV:Fault>");
  struct Case {
    std::string action;
    xctest::CannedReply reply;
    long status;
    std::string fault;
  } cases[] = {
      {"sobre", {500, "text/xml; charset=utf-8", fault}, 500, "Firma inv\xE1lida <S01>"},
      {"statcfe", {500, "text/xml; charset=utf-8", fault}, 500, "Firma inv\xE1lida <S01>"},
      {"statcfe", {404, "text/html", "<html>no</html>"}, 404, ""},
      {"estado", {200, "text/xml", soapResponse("<Otro>x</Otro>")}, 200, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action + " " + std::to_string(c.status));
    dgi().reply(c.reply);
    EXPECT_EQ(xc::xcall(c.action, "<a>1</a>"), "");
    const xc::CallDetail detail = xc::lastCallDetail();
    EXPECT_TRUE(detail.answered);
    EXPECT_EQ(detail.httpStatus, c.status);
    EXPECT_EQ(detail.fault, c.fault);
    EXPECT_EQ(detail.response, xc::ConvertLatin1(c.reply.body));
  }
  // An answer with the element: the whole answer is kept too.
  answer(soapResponse("<Dataout><xmlData>&lt;ACKSobre/></xmlData></Dataout>"));
  EXPECT_EQ(xc::xcall("sobre", "<a>1</a>"), "<xmlData><ACKSobre/></xmlData>");
  EXPECT_EQ(xc::lastCallDetail().httpStatus, 200);
  EXPECT_NE(xc::lastCallDetail().response.find("<Dataout>"), std::string::npos);

  // Nothing sent: a body that could not be signed (lastSigningError says
  // why), a transport failure (its exception says why).
  const size_t posts = dgi().requests().size();
  EXPECT_EQ(xc::xcall("statcfe", "<dgi:Serie >A</dgi:Serie>"), "");
  EXPECT_FALSE(xc::lastCallDetail().answered);
  EXPECT_EQ(xc::lastCallDetail().response, "");
  EXPECT_THAT(xc::lastSigningError(), HasSubstr("canonical XML form at byte 10"));
  EXPECT_EQ(dgi().requests().size(), posts);
  xc::platform::settings().consultationUrl = "https://127.0.0.1:" + std::to_string(xctest::closedPort()) + "/x";
  EXPECT_THROW(xc::xcall("statcfe", "<a>1</a>"), xc::BridgeError);
  EXPECT_FALSE(xc::lastCallDetail().answered);
}

TEST_F(DgiCallTest, ExpiredCertificateSendsNothing) {
  // An end of validity equal to the current timestamp counts as expired.
  xctest::FixedClock clock(pki.company.notAfter);
  const std::string notAfter = xc::_xCryptoPub->_notafter();
  EXPECT_EQ(xc::xcall("sobre", "<a>1</a>"), "");
  EXPECT_THAT(messages.boxes, ElementsAre("Este Certificado caduc\xF3 en " + notAfter));
  EXPECT_EQ(xc::_xCryptoPub, nullptr);
  // The context is closed: the next call finds none and says nothing.
  EXPECT_EQ(xc::xcall("statcfe", "<a>1</a>"), "");
  EXPECT_EQ(messages.boxes.size(), 1u);
  EXPECT_TRUE(dgi().requests().empty());
}

TEST_F(DgiCallTest, NoContextSendsNothing) {
  xc::xCrypClose();
  EXPECT_EQ(xc::xcall("sobre", "<a>1</a>"), "");
  EXPECT_EQ(xc::xcall("ruc", "<a>1</a>"), "");
  EXPECT_TRUE(messages.boxes.empty());
  EXPECT_TRUE(messages.lines.empty());
  EXPECT_TRUE(dgi().requests().empty());
}

// An action name of no row gets no envelope from SignSoap; nothing is posted.
TEST_F(DgiCallTest, NoEnvelopeIsNeverPosted) {
  auto calls = record("wirra.dgiws");
  for (std::string action : {"", "consulta", "sob", "xruc"}) EXPECT_EQ(xc::xcall(action, "<a>1</a>"), "") << action;
  EXPECT_TRUE(calls->empty());
}

TEST_F(DgiCallTest, BridgeGetsTheEnvelopeAndTheContextsTaxNumber) {
  touch("_dgiprueba.txt");
  auto calls = record("wirra.dgiws", "<xmlData>ok</xmlData>");
  EXPECT_EQ(xc::xcall("sobre", "<a>\xC3\xA9</a>"), "<xmlData>ok</xmlData>");
  ASSERT_EQ(calls->size(), 1u);
  const auto& call = calls->front();
  EXPECT_EQ(call.url, "https://bridge.invalid/own");  // only _dgiprueba.txt: the bridge's own address
  EXPECT_EQ(call.taxNumber, "RUC214563210012");
  EXPECT_EQ(call.soapAction, kPrefix + "AWS_EFACTURA.EFACRECEPCIONSOBRE");
  EXPECT_EQ(call.envelope, xc::_xCryptoPub->SignSoap("<a>\xC3\xA9</a>", "sobre"));
}

TEST_F(DgiCallTest, EditionsCreateTheirOwnBridge) {
  auto first = record("wirra.dgiws", "<Ackrepdiario>1</Ackrepdiario>");
  auto fifth = record("pelko.dgiws5", "<Ackrepdiario>5</Ackrepdiario>");
  EXPECT_EQ(xc::xcall("resprep", "<a>1</a>"), "<Ackrepdiario>1</Ackrepdiario>");
  xc::selectEdition(xc::Edition::kXcrypto5);
  EXPECT_EQ(xc::xcall("resprep", "<a>1</a>"), "<Ackrepdiario>5</Ackrepdiario>");
  EXPECT_EQ(first->size(), 1u);
  EXPECT_EQ(fifth->size(), 1u);
}

TEST_F(DgiCallTest, BridgeThatCannotBeCreated) {
  struct Case {
    std::string name;
    std::function<void()> breakIt;
  } cases[] = {
      {"not registered", [] { EXPECT_TRUE(xc::unregisterBridge("WIRRA.dgiws")); }},
      {"factory gives null", [] { xc::registerBridge("wirra.dgiws", [] { return nullptr; }); }},
      {"factory raises",
       [] {
         xc::registerBridge("wirra.dgiws", []() -> std::unique_ptr<xc::WebServiceBridge> {
           throw std::runtime_error("no COM");
         });
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    xctest::EnvironmentGuard broken(xctest::copyOfDefault());
    EXPECT_EQ(xc::xHayWS(), 1);
    EXPECT_TRUE(messages.lines.empty());
    c.breakIt();
    EXPECT_EQ(xc::xcall("sobre", "<a>1</a>"), "");
    EXPECT_THAT(messages.lines, ElementsAre(std::string(xc::kBridgeMessage)));
    messages.clear();
    EXPECT_EQ(xc::xHayWS(), 0);
    EXPECT_THAT(messages.lines, ElementsAre(std::string(xc::kBridgeMessage)));
    messages.clear();
    // The other edition's bridge is still there.
    xc::selectEdition(xc::Edition::kXcrypto5);
    EXPECT_EQ(xc::xHayWS(), 1);
  }
  EXPECT_TRUE(dgi().requests().empty());
}

TEST_F(DgiCallTest, InvalidEndpointSettingIsRefused) {
  for (std::string url : {"ftp://127.0.0.1/efactura", "https://", "127.0.0.1/efactura", "https://127.0.0.1:0/x",
                          "https://127.0.0.1:70000/x", "https://127.0.0.1:44a/x", "https://127.0.0.1/a b",
                          "https://usuario:secreta@127.0.0.1:99999/x", ""}) {
    SCOPED_TRACE(url);
    messages.clear();
    xc::platform::settings().consultationUrl = url;
    if (url.empty()) xc::platform::settings().dgiHost = "bad host";
    EXPECT_EQ(xc::xcall("statcfe", "<a>1</a>"), "");
    ASSERT_EQ(messages.lines.size(), 1u);
    EXPECT_THAT(messages.lines[0], HasSubstr("XCRYPTO_CONSULTATION_URL"));
    EXPECT_THAT(messages.lines[0], ::testing::Not(HasSubstr("secreta")));
  }
  // The reception endpoints are checked the same way.
  xc::platform::settings().productionUrl = "https://127.0.0.1:65536/";
  EXPECT_EQ(xc::xcall("sobre", "<a>1</a>"), "");
  EXPECT_THAT(messages.lines.back(), HasSubstr("XCRYPTO_PRODUCTION_URL"));
  EXPECT_TRUE(dgi().requests().empty());
}

TEST_F(DgiCallTest, TransportFailureReachesTheCaller) {
  const std::string url = "https://127.0.0.1:" + std::to_string(xctest::closedPort()) + "/efactura/ws_consultas";
  xc::platform::settings().consultationUrl = url;
  try {
    ADD_FAILURE() << "no exception, the answer " << xc::xcall("statcfe", "<a>1</a>");
  } catch (const xc::BridgeError& e) {
    EXPECT_THAT(e.what(), HasSubstr(url));
    EXPECT_EQ(e.url(), url);
  }
}


// A bridge whose call fails with a standard exception other than a transport
// error (here, memory) gives each call its failure result; a transport error
// still reaches the caller.
TEST_F(DgiCallTest, OnlyTheTransportErrorLeavesTheCalls) {
  struct Throwing : xc::WebServiceBridge {
    bool transport;
    explicit Throwing(bool transport) : transport(transport) {}
    std::string callws(std::string_view, std::string_view, std::string_view) override {
      if (transport) throw xc::BridgeError("refused (https://dgi.invalid)", "https://dgi.invalid");
      throw std::bad_alloc();
    }
  };
  for (bool transport : {false, true}) {
    SCOPED_TRACE(transport ? "transport error" : "out of memory");
    for (const char* progId : {"wirra.dgiws", "pelko.dgiws5"})
      xc::registerBridge(progId, [transport] { return std::make_unique<Throwing>(transport); });
    xc::platform::settings().inboxUrl = "http://127.0.0.1:1/Inbox/CfeService.svc?singleWsdl";
    xc::platform::settings().inboxRuc = "219999830019";
    const std::function<void()> calls[] = {
        [] { EXPECT_EQ(xc::xcall("sobre", "<a>1</a>"), ""); },
        [] { EXPECT_EQ(xc::xStatCFE(101, "A", 1), ""); },
        [] { EXPECT_EQ(xc::xgetCot("2026-12-22", ""), -1); },
        [] {
          xctest::EnvironmentGuard edition(xc::platform::defaultEnvironment()->withEdition(xc::Edition::kXcrypto5));
          EXPECT_EQ(xc::xEnvioUCFE("<sobre/>"), -1);
        },
    };
    for (const auto& call : calls) {
      if (transport)
        EXPECT_THROW(call(), xc::BridgeError);
      else
        EXPECT_NO_THROW(call());
    }
  }
}

}  // namespace
}  // namespace svctest

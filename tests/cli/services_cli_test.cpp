// The tool's web-service commands against a loopback HTTPS server answering
// as DGI, BCU and the provider's inbox: results, exit statuses, --verbose
// and transport failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "capture.h"
#include "loopback_server.h"
#include "pki/elements.h"
#include "test_pki.h"

namespace {

using xctest::CannedReply;
using xctest::ReceivedRequest;

xctest::LoopbackServer& server() {
  static xctest::LoopbackServer s(xctest::LoopbackServer::Kind::kHttps);
  return s;
}

std::string soapResponse(const std::string& inner) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><SOAP-ENV:Envelope "
         "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>" +
         inner + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// The answers of the server, by the end of the SOAP action; UTF-8 on the wire.
struct Answer {
  std::string_view action;
  std::string inner;
};

const Answer kAnswers[] = {
    {"EFACRECEPCIONSOBRE\"",
     "<Dataout><xmlData>&lt;ACKSobre>&lt;Estado>AS&lt;/Estado>&lt;Glosa>Recepci\xC3\xB3n&lt;/Glosa>&lt;/ACKSobre>"
     "</xmlData></Dataout>"},
    {"EFACCONSULTARESTADOENVIO\"", "<Dataout><xmlData>&lt;ACKCFE>&lt;CantCFE>2&lt;/CantCFE>&lt;/ACKCFE></xmlData></Dataout>"},
    {"EFACCONSULTARRUCEMISORES\"",
     "<Rucemisoresmail><RUC>214563210018</RUC><DENOMINACION>Empresa \xC3\x91" "and\xC3\xBA</DENOMINACION>"
     "<MAIL>cfe@nandu.com.uy</MAIL><FECHA_INICIO>2019-03-01</FECHA_INICIO></Rucemisoresmail>"},
    {"EFACCONSULTARESTADOCFE\"", "<Ackconsultaestadocfe><Estado>AE</Estado><Glosa>Aceptado \xC3\x91</Glosa></Ackconsultaestadocfe>"},
    {"EFACCONSULTARENVIOSCFE\"", "<Ackconsultaenvioscfe><CantEnvios>1</CantEnvios></Ackconsultaenvioscfe>"},
    {"EFACCONSULTARENVIOSREPORTE\"", "<Ackconsultaenviosreporte><CantEnvios>0</CantEnvios></Ackconsultaenviosreporte>"},
    {"EFACCONSULTARRESPUESTAREPORTE\"", "<Ackrepdiario><Estado>AR</Estado></Ackrepdiario>"},
    {"EFACCONSULTARCFERECIBIDOS\"",
     "<Ackconsultaecferecibidos><CantCFE>3</CantCFE></Ackconsultaecferecibidos>"
     "<Ackconsultacferecibidos><CantCFE>5</CantCFE></Ackconsultacferecibidos>"},
    {"AWSBCUCOTIZACIONES.Execute\"", "<Salida><datoscotizaciones><TCC>38.123</TCC></datoscotizaciones></Salida>"},
    {"ICfeService/Invoke\"", "<InvokeResponse><Resp><CodRta>00</CodRta></Resp></InvokeResponse>"},
};

CannedReply asDgi(const ReceivedRequest& r) {
  const std::string action = r.header("soapaction");
  for (const auto& a : kAnswers)
    if (action.ends_with(a.action)) return {200, "text/xml; charset=utf-8", soapResponse(a.inner)};
  return {500, "text/xml; charset=utf-8", soapResponse("<SOAP-ENV:Fault><faultstring>?</faultstring></SOAP-ENV:Fault>")};
}

const std::string kFault = soapResponse("<SOAP-ENV:Fault><faultstring>Firma inv\xC3\xA1lida</faultstring></SOAP-ENV:Fault>");

class ServicesCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::copy_file(pki.company.pem, scratch.file("empresa.pem"));
    std::filesystem::copy_file(pki.company.pfx, scratch.file("empresa.pfx"));
    xctest::writeText(scratch.file("clave.txt"), pki.company.password + "\n");
    xctest::writeText(scratch.file("cuerpo.xml"), "<dgi:Datain><dgi:xmlData>x</dgi:xmlData></dgi:Datain>");
    xctest::writeText(scratch.file("envio.xml"), "<Envio>1</Envio>");
    const std::pair<const char*, std::string> settings[] = {
        {"XCRYPTO_CA_BUNDLE", xctest::serverCaPem()},
        {"XCRYPTO_PRODUCTION_URL", server().url("/efactura/ws_efactura")},
        {"XCRYPTO_CONSULTATION_URL", server().url("/efactura/ws_consultas")},
        {"XCRYPTO_EXCHANGE_RATE_URL", server().url("/wscotizaciones/servlet/awsbcucotizaciones")},
        {"XCRYPTO_INBOX_URL", server().url("/Inbox/CfeService.svc")},
        {"XCRYPTO_INBOX_RUC", "219999990019"},
        {"XCRYPTO_CONNECT_TIMEOUT", "5"},
    };
    for (const auto& [name, value] : settings) ::setenv(name, value.c_str(), 1);
    server().clear();
    server().respond(asDgi);
  }
  int cli(const std::string& args, std::string* out = nullptr) {
    return xctest::run(std::string(XCRYPTO_CLI) + " " + args + " 2>err.txt", out);
  }
  std::string err() { return xc::readstringfromfile(scratch.file("err.txt")); }

  const xctest::TestPki& pki = xctest::TestPki::get();
  xctest::ScratchDir scratch;
  const std::string ctx = "--cert empresa.pem --password-file clave.txt ";
};

struct Case {
  std::string args;
  int status;
  std::string out;
};

TEST_F(ServicesCliTest, EveryCommandPrintsItsAnswer) {
  const Case cases[] = {
      {ctx + "call sobre cuerpo.xml", 0,
       "<xmlData><ACKSobre><Estado>AS</Estado><Glosa>Recepci\xC3\xB3n</Glosa></ACKSobre></xmlData>\n"},
      {ctx + "call estado < cuerpo.xml", 0, "<xmlData><ACKCFE><CantCFE>2</CantCFE></ACKCFE></xmlData>\n"},
      {ctx + "call ruc cuerpo.xml", 0,
       "<Rucemisoresmail><RUC>214563210018</RUC><DENOMINACION>Empresa \xC3\x91" "and\xC3\xBA</DENOMINACION>"
       "<MAIL>cfe@nandu.com.uy</MAIL><FECHA_INICIO>2019-03-01</FECHA_INICIO></Rucemisoresmail>\n"},
      {ctx + "query ruc-mail 214563210018", 0, "cfe@nandu.com.uy\n"},
      {ctx + "query ruc-fecha 214563210018", 0, "2019-03-01\n"},
      {ctx + "query statcfe 101 A 1234", 0,
       "<Ackconsultaestadocfe><Estado>AE</Estado><Glosa>Aceptado \xC3\x91</Glosa></Ackconsultaestadocfe>\n"},
      {ctx + "query envios 101 A 1234", 0, "<Ackconsultaenvioscfe><CantEnvios>1</CantEnvios></Ackconsultaenvioscfe>\n"},
      {ctx + "query statrep 2026-12-01 1", 0,
       "<Ackconsultaenviosreporte><CantEnvios>0</CantEnvios></Ackconsultaenviosreporte>\n"},
      {ctx + "query resprep 9876", 0, "<Ackrepdiario><Estado>AR</Estado></Ackrepdiario>\n"},
      {ctx + "query diacfe 214563210018 101 2026-12-01 2026-12-31", 0,
       "<Ackconsultaecferecibidos><CantCFE>3</CantCFE></Ackconsultaecferecibidos>\n"},
      {"--edition xcrypto5 " + ctx + "query diacfe 214563210018 101 2026-12-01 2026-12-31", 0,
       "<Ackconsultacferecibidos><CantCFE>5</CantCFE></Ackconsultacferecibidos>\n"},
      {"cot 2026-12-01", 0, "38.123\n"},
      {"cot 2026-12-01 214563210018", 0, "38.123\n"},
      {"--edition xcrypto5 inbox envio.xml", 0, "0\n"},
      {"hayws", 0, "1\n"},
      {"--edition xcrypto5 hayws", 0, "1\n"},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(cli(c.args, &out), c.status) << c.args << "\n" << err();
    EXPECT_EQ(out, c.out) << c.args;
    EXPECT_EQ(err(), "") << c.args;
  }
  // Each call made one post, hayws none.
  EXPECT_EQ(server().requests().size(), std::size(cases) - 2);
}

// An answer without the element: exit 1 and why; ruc-fecha prints the empty date as an empty line.
TEST_F(ServicesCliTest, EmptyAnswersFail) {
  struct Failure {
    std::string args;
    CannedReply reply;
    std::string out;
    std::string err;
  };
  const Failure cases[] = {
      {ctx + "call sobre cuerpo.xml", {500, "text/xml", kFault}, "",
       "xcrypto: call: no xmlData element in DGI's answer\n"},
      {ctx + "call statcfe cuerpo.xml", {200, "text/xml", soapResponse("<Otro/>")}, "",
       "xcrypto: call: no Ackconsultaestadocfe element in DGI's answer\n"},
      {ctx + "query ruc-mail 214563210018", {200, "text/xml", soapResponse("<Rucemisoresmail/>")}, "",
       "xcrypto: query ruc-mail: no MAIL element in DGI's answer\n"},
      {ctx + "query ruc-fecha 214563210018",
       {200, "text/xml", soapResponse("<Rucemisoresmail><FECHA_INICIO>2019-02-30</FECHA_INICIO></Rucemisoresmail>")}, "\n",
       "xcrypto: query ruc-fecha: no FECHA_INICIO with a valid date in DGI's answer\n"},
      {"--edition xcrypto5 " + ctx + "query diacfe 214563210018 101 2026-12-01 2026-12-31",
       {200, "text/xml", soapResponse("<Ackconsultaecferecibidos/>")}, "",
       "xcrypto: query diacfe: no Ackconsultacferecibidos element in DGI's answer\n"},
      {"cot 2026-12-01", {200, "text/xml", soapResponse("<Salida/>")}, "0\n", "xcrypto: cot: no TCC rate in BCU's answer\n"},
      {"--edition xcrypto5 inbox envio.xml", {200, "text/xml", ""}, "-1\n",
       "xcrypto: inbox: no CodRta response code in the answer\n"},
  };
  for (const auto& c : cases) {
    server().reply(c.reply);
    std::string out;
    EXPECT_EQ(cli(c.args, &out), 1) << c.args;
    EXPECT_EQ(out, c.out) << c.args;
    EXPECT_EQ(err(), c.err) << c.args;
  }
  // A failure result of the library after its message: an endpoint that is no URL.
  ::setenv("XCRYPTO_EXCHANGE_RATE_URL", "ftp://127.0.0.1/", 1);
  std::string out;
  EXPECT_EQ(cli("cot 2026-12-01", &out), 1);
  EXPECT_EQ(out, "-1\n");
  EXPECT_NE(err().find("xcrypto: cot: the exchange rate could not be asked\n"), std::string::npos) << err();
}

TEST_F(ServicesCliTest, VerboseSaysEveryPostWithoutSecrets) {
  std::string out;
  ASSERT_EQ(cli("--verbose " + ctx + "query ruc-mail 214563210018", &out), 0) << err();
  EXPECT_EQ(out, "cfe@nandu.com.uy\n");
  EXPECT_EQ(err(), "xcrypto: post " + server().url("/efactura/ws_consultas") +
                       " SOAPAction \"http://dgi.gub.uyaction/AWS_eFactura_Consultas.EFACCONSULTARRUCEMISORES\": HTTP 200\n");
  EXPECT_EQ(err().find(pki.company.password), std::string::npos);

  server().reply({500, "text/xml", kFault});
  EXPECT_EQ(cli("--verbose cot 2026-12-01", &out), 1);
  EXPECT_EQ(err(), "xcrypto: post " + server().url("/wscotizaciones/servlet/awsbcucotizaciones") +
                       " SOAPAction \"Cotizaaction/AWSBCUCOTIZACIONES.Execute\": HTTP 500\n"
                       "xcrypto: cot: no TCC rate in BCU's answer\n");
}

// A transport failure: exit 1 with the exception's message, which names the URL.
TEST_F(ServicesCliTest, TransportFailureExitsOneWithItsMessage) {
  const std::string refused = "https://127.0.0.1:" + std::to_string(xctest::closedPort()) + "/x";
  for (const char* name : {"XCRYPTO_PRODUCTION_URL", "XCRYPTO_CONSULTATION_URL", "XCRYPTO_EXCHANGE_RATE_URL", "XCRYPTO_INBOX_URL"})
    ::setenv(name, refused.c_str(), 1);
  const std::pair<std::string, std::string> cases[] = {
      {ctx + "call sobre cuerpo.xml", "call"},
      {ctx + "query statcfe 101 A 1", "query statcfe"},
      {"cot 2026-12-01", "cot"},
      {"--edition xcrypto5 inbox envio.xml", "inbox"},
  };
  for (const auto& [args, command] : cases) {
    std::string out;
    EXPECT_EQ(cli(args, &out), 1) << args;
    EXPECT_EQ(out, "") << args;
    const std::string e = err();
    EXPECT_EQ(e.rfind("xcrypto: " + command + ": ", 0), 0u) << e;
    EXPECT_NE(e.find(refused), std::string::npos) << e;
    EXPECT_EQ(e.find("xcrypto: xcrypto:"), std::string::npos) << e;
    EXPECT_EQ(e.back(), '\n');
    EXPECT_EQ(std::count(e.begin(), e.end(), '\n'), 1) << e;
  }
  std::string out;
  EXPECT_EQ(cli("--verbose cot 2026-12-01", &out), 1);
  EXPECT_NE(err().find("xcrypto: post " + refused + " SOAPAction \"Cotizaaction/AWSBCUCOTIZACIONES.Execute\": no answer: "),
            std::string::npos)
      << err();
}

// An expired certificate: the library's message, exit 1, nothing sent.
TEST_F(ServicesCliTest, ExpiredCertificateSendsNothing) {
  std::filesystem::copy_file(pki.expired.pem, scratch.file("vencido.pem"));
  std::filesystem::copy_file(pki.expired.pfx, scratch.file("vencido.pfx"));
  for (const std::string command : {"call sobre cuerpo.xml", "query statcfe 101 A 1"}) {
    EXPECT_EQ(cli("--cert vencido.pem --password-file clave.txt " + command), 1) << command;
    const std::string e = err();
    EXPECT_EQ(e.rfind("xcrypto: Este Certificado caduc\xC3\xB3 en ", 0), 0u) << e;
    EXPECT_EQ(std::count(e.begin(), e.end(), '\n'), 1) << e;  // the message alone says why
  }
  EXPECT_TRUE(server().requests().empty());
}

TEST_F(ServicesCliTest, UsageErrorsExitTwoAndSendNothing) {
  const std::pair<std::string, std::string> cases[] = {
      {"call", "call needs an ACTION"},
      {ctx + "call sobre a.xml b.xml", "too many arguments"},
      {"query", "query needs one of ruc-mail, ruc-fecha, statcfe, envios, statrep, resprep, diacfe"},
      {"query nada", "unknown query nada (ruc-mail, ruc-fecha, statcfe, envios, statrep, resprep, diacfe)"},
      {ctx + "query statcfe 101 A", "query statcfe needs TYPE SERIE NRO"},
      {ctx + "query statcfe x A 1", "TYPE is a whole number"},
      {ctx + "query envios 101 A 1.5", "NRO is a whole number"},
      {ctx + "query ruc-mail abc", "RUC is a tax number (digits)"},
      {ctx + "query diacfe 2145 101 2026-12-01", "query diacfe needs RUC TYPE FROM TO"},
      {"query ruc-mail 214563210018", "no certificate: give --cert FILE.pem or set XCRYPTO_CERT"},
      {"cot", "cot needs a DATE"},
      {"cot a b c", "too many arguments"},
      {"hayws x", "hayws takes no arguments"},
      {"cot 2026-12-01 --verbose", "--verbose goes before the command"},
      {"inbox envio.xml", "inbox: the xcrypto edition has no inbox call (it is in --edition xcrypto5)"},
  };
  for (const auto& [args, message] : cases) {
    EXPECT_EQ(cli(args), 2) << args;
    EXPECT_EQ(err().rfind("xcrypto: " + message + "\n", 0), 0u) << args << "\n" << err();
  }
  EXPECT_TRUE(server().requests().empty());
  // An action DGI has not is a failure, as for soap.
  EXPECT_EQ(cli(ctx + "call nada cuerpo.xml"), 1);
  EXPECT_EQ(err(), "xcrypto: call: no DGI action is named nada\n");
}

}  // namespace

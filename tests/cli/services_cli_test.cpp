// The tool's web-service commands against a loopback HTTPS server answering
// as DGI, BCU and the provider's inbox: results, exit statuses, --verbose
// and transport failures.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "capture.h"
#include "checkers.h"
#include "cli_fixture.h"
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
     "<Dataout><xmlData>&lt;ACKSobre>&lt;Detalle>&lt;Estado>AS&lt;/Estado>&lt;Glosa>Recepci\xC3\xB3n&lt;/Glosa>"
     "&lt;/Detalle>&lt;/ACKSobre></xmlData></Dataout>"},
    {"EFACCONSULTARESTADOENVIO\"",
     "<Dataout><xmlData>&lt;ACKCFE>&lt;CantCFE>2&lt;/CantCFE>&lt;ACKCFE_Det>&lt;TipoCFE>101&lt;/TipoCFE>&lt;Serie>A"
     "&lt;/Serie>&lt;NroCFE>1&lt;/NroCFE>&lt;Estado>AE&lt;/Estado>&lt;/ACKCFE_Det>&lt;/ACKCFE></xmlData></Dataout>"},
    {"EFACCONSULTARRUCEMISORES\"",
     "<Rucemisoresmail><RUC>214563210012</RUC><DENOMINACION>Empresa \xC3\x91" "and\xC3\xBA</DENOMINACION>"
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

class ServicesCliTest : public xctest::CliFixture {
 protected:
  void SetUp() override {
    CliFixture::SetUp();
    xctest::writeText(scratch.file("cuerpo.xml"), "<dgi:Datain xmlns:dgi=\"http://dgi.gub.uy\"><dgi:xmlData>x</dgi:xmlData></dgi:Datain>");
    xctest::writeText(scratch.file("envio.xml"), "<Envio>1</Envio>");
    const std::pair<const char*, std::string> settings[] = {
        {"XCRYPTO_CA_BUNDLE", xctest::serverCaPem()},
        {"XCRYPTO_PRODUCTION_URL", server().url("/efactura/ws_efactura")},
        {"XCRYPTO_CONSULTATION_URL", server().url("/efactura/ws_consultas")},
        {"XCRYPTO_EXCHANGE_RATE_URL", server().url("/wscotizaciones/servlet/awsbcucotizaciones")},
        {"XCRYPTO_INBOX_URL", server().url("/Inbox/CfeService.svc")},
        {"XCRYPTO_INBOX_RUC", "219999990016"},
        {"XCRYPTO_CONNECT_TIMEOUT", "5"},
    };
    for (const auto& [name, value] : settings) ::setenv(name, value.c_str(), 1);
    server().clear();
    server().respond(asDgi);
  }
};

struct Case {
  std::string args;
  int status;
  std::string out;
  std::string err{};
};

// What call says of an answer whose signature it could not check.
const std::string kUnsignedNote =
    "xcrypto: call: the answer is not signed; DGI's signature was not checked (XCRYPTO_DGI_CERT is not set)\n";

TEST_F(ServicesCliTest, EveryCommandPrintsItsAnswer) {
  const Case cases[] = {
      {kCert + "call sobre cuerpo.xml", 0,
       "<xmlData><ACKSobre><Detalle><Estado>AS</Estado><Glosa>Recepci\xC3\xB3n</Glosa></Detalle></ACKSobre>"
       "</xmlData>\nAS\n",
       kUnsignedNote},
      {kCert + "call estado < cuerpo.xml", 0,
       "<xmlData><ACKCFE><CantCFE>2</CantCFE><ACKCFE_Det><TipoCFE>101</TipoCFE><Serie>A</Serie><NroCFE>1</NroCFE>"
       "<Estado>AE</Estado></ACKCFE_Det></ACKCFE></xmlData>\n101 A 1 AE\n",
       kUnsignedNote},
      {kCert + "call ruc cuerpo.xml", 0,
       "<Rucemisoresmail><RUC>214563210012</RUC><DENOMINACION>Empresa \xC3\x91" "and\xC3\xBA</DENOMINACION>"
       "<MAIL>cfe@nandu.com.uy</MAIL><FECHA_INICIO>2019-03-01</FECHA_INICIO></Rucemisoresmail>\n"},
      {kCert + "query ruc-mail 214563210012", 0, "cfe@nandu.com.uy\n"},
      {kCert + "query ruc-fecha 214563210012", 0, "2019-03-01\n"},
      {kCert + "query statcfe 101 A 1234", 0,
       "<Ackconsultaestadocfe><Estado>AE</Estado><Glosa>Aceptado \xC3\x91</Glosa></Ackconsultaestadocfe>\n"},
      {kCert + "query envios 101 A 1234", 0, "<Ackconsultaenvioscfe><CantEnvios>1</CantEnvios></Ackconsultaenvioscfe>\n"},
      {kCert + "query statrep 2026-12-01 1", 0,
       "<Ackconsultaenviosreporte><CantEnvios>0</CantEnvios></Ackconsultaenviosreporte>\n"},
      {kCert + "query resprep 9876", 0, "<Ackrepdiario><Estado>AR</Estado></Ackrepdiario>\n"},
      {kCert + "query diacfe 214563210012 101 2026-12-01 2026-12-31", 0,
       "<Ackconsultaecferecibidos><CantCFE>3</CantCFE></Ackconsultaecferecibidos>\n"},
      {"--edition xcrypto5 " + kCert + "query diacfe 214563210012 101 2026-12-01 2026-12-31", 0,
       "<Ackconsultacferecibidos><CantCFE>5</CantCFE></Ackconsultacferecibidos>\n"},
      {"cot 2026-12-01", 0, "38.123\n"},
      {"cot 2026-12-01 214563210012", 0, "38.123\n"},
      {"--edition xcrypto5 inbox envio.xml", 0, "0\n"},
      {"hayws", 0, "1\n"},
      {"--edition xcrypto5 hayws", 0, "1\n"},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(cli(c.args, &out), c.status) << c.args << "\n" << err();
    EXPECT_EQ(out, c.out) << c.args;
    EXPECT_EQ(err(), c.err) << c.args;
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
      {kCert + "call sobre cuerpo.xml",
       {500, "text/xml", kFault},
       "",
       "xcrypto: call: DGI answered HTTP 500 with the SOAP fault: Firma inv\xC3\xA1lida\n"},
      {kCert + "call statcfe cuerpo.xml",
       {200, "text/xml", soapResponse("<Otro/>")},
       "",
       "xcrypto: call: no Ackconsultaestadocfe element in DGI's answer\n"},
      {kCert + "query ruc-mail 214563210012",
       {200, "text/xml", soapResponse("<Rucemisoresmail/>")},
       "",
       "xcrypto: query ruc-mail: no MAIL element in DGI's answer\n"},
      {kCert + "query ruc-fecha 214563210012",
       {200, "text/xml", soapResponse("<Rucemisoresmail><FECHA_INICIO>2019-02-30</FECHA_INICIO></Rucemisoresmail>")},
       "\n",
       "xcrypto: query ruc-fecha: no FECHA_INICIO with a valid date in DGI's answer\n"},
      {"--edition xcrypto5 " + kCert + "query diacfe 214563210012 101 2026-12-01 2026-12-31",
       {200, "text/xml", soapResponse("<Ackconsultaecferecibidos/>")},
       "",
       "xcrypto: query diacfe: no Ackconsultacferecibidos element in DGI's answer\n"},
      {"cot 2026-12-01",
       {200, "text/xml", soapResponse("<Salida/>")},
       "0\n",
       "xcrypto: cot: no TCC rate in BCU's answer\n"},
      {"--edition xcrypto5 inbox envio.xml",
       {200, "text/xml", ""},
       "-1\n",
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

// libcurl is loaded with the first call: one that cannot be loaded (here a
// libcurl.so.4 that is another library, found first on LD_LIBRARY_PATH)
// fails the call with the library's name and sends nothing, and a command
// that calls nothing does not need it.
TEST_F(ServicesCliTest, ACallWithoutLibcurlFailsNamingIt) {
  Dl_info info{};
  ASSERT_NE(::dladdr(reinterpret_cast<void*>(&EVP_sha256), &info), 0);
  ASSERT_NE(info.dli_fname, nullptr);
  std::filesystem::create_directory(scratch.file("fake"));
  std::filesystem::create_symlink(info.dli_fname, scratch.file("fake/libcurl.so.4"));
  const std::string withFake = "env LD_LIBRARY_PATH=" + scratch.file("fake") + " " + std::string(XCRYPTO_CLI) + " ";
  std::string out;
  EXPECT_EQ(xctest::run(withFake + "cot 2026-12-01 2>err.txt", &out), 1);
  EXPECT_EQ(out, "-1\n");
  EXPECT_NE(err().find("libcurl.so.4 cannot be loaded: "), std::string::npos) << err();
  EXPECT_NE(err().find("curl_"), std::string::npos) << err();  // the function it lacks
  EXPECT_EQ(xctest::run(withFake + kCert + "query ruc-mail 214563210012 2>err.txt", &out), 1);
  EXPECT_NE(err().find("libcurl.so.4 cannot be loaded: "), std::string::npos) << err();
  EXPECT_TRUE(server().requests().empty());
  EXPECT_EQ(xctest::run(withFake + "--version 2>err.txt", &out), 0) << err();
  EXPECT_FALSE(out.empty());
}

TEST_F(ServicesCliTest, VerboseSaysEveryPostWithoutSecrets) {
  std::string out;
  ASSERT_EQ(cli("--verbose " + kCert + "query ruc-mail 214563210012", &out), 0) << err();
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
      {kCert + "call sobre cuerpo.xml", "call"},
      {kCert + "query statcfe 101 A 1", "query statcfe"},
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

// xpathText gives what xmllint reads (in UTF-8) for an XPath string of an XML
// text, or "(not well-formed)" when it does not parse under its own declaration.
std::string xpathText(const xctest::ScratchDir& scratch, const std::string& xml, const std::string& xpath) {
  xctest::writeText(scratch.file("leido.xml"), xml);
  std::string out;
  if (xctest::run("xmllint --noout leido.xml 2>/dev/null") != 0) return "(not well-formed)";
  xctest::run("xmllint --xpath '" + xpath + "' leido.xml 2>/dev/null", &out);
  if (out.ends_with('\n')) out.pop_back();  // xmllint's own line end
  return out;
}

const std::string kCompania =
    "Compa\xC3\xB1\xC3\xAD"
    "a";  // UTF-8
const std::string kCompaniaLatin1 =
    "Compa\xF1\xED"
    "a";

// The tool sends what the file holds: UTF-8 (what sign writes) and Latin-1
// (declared, or not valid UTF-8) are converted once, and what is posted or
// written parses under its own declaration with the same characters.
TEST_F(ServicesCliTest, InputIsConvertedOnce) {
  struct Case {
    std::string name, bytes;
  } inputs[] = {
      {"utf8.xml", "<Req>" + kCompania + "</Req>"},
      {"utf8-declared.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Req>" + kCompania + "</Req>"},
      {"bom.xml", "\xEF\xBB\xBF<Req>" + kCompania + "</Req>"},
      {"latin1-declared.xml", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<Req>" + kCompaniaLatin1 + "</Req>"},
      {"latin1-single-quotes.xml",
       "<?xml version='1.0' encoding='latin1' standalone='yes'?><Req>" + kCompaniaLatin1 + "</Req>"},
      {"windows-1252.xml", "<?xml version=\"1.0\" encoding=\"windows-1252\"?><Req>" + kCompaniaLatin1 + "</Req>"},
      {"latin1-undeclared.xml", "<Req>" + kCompaniaLatin1 + "</Req>"},
  };
  for (const auto& in : inputs) {
    SCOPED_TRACE(in.name);
    xctest::writeText(scratch.file(in.name), in.bytes);
    // The inbox: the envelope itself.
    server().clear();
    std::string out;
    ASSERT_EQ(cli("--edition xcrypto5 inbox " + in.name, &out), 0) << err();
    ASSERT_EQ(server().requests().size(), 1u);
    EXPECT_EQ(xpathText(scratch, server().requests()[0].body, "string(//Req)"), kCompania);
    // A reception body: the document inside xmlData.
    server().clear();
    ASSERT_EQ(cli(kCert + "call sobre " + in.name, &out), 0) << err();
    ASSERT_EQ(server().requests().size(), 1u);
    const std::string inner = xpathText(scratch, server().requests()[0].body, "string(//*[local-name()=\"xmlData\"])");
    EXPECT_EQ(xpathText(scratch, inner, "string(//Req)"), kCompania) << inner;
    // soap writes what call posts.
    std::string envelope;
    ASSERT_EQ(cli(kCert + "soap sobre " + in.name, &envelope), 0) << err();
    EXPECT_EQ(xpathText(scratch, envelope, "string(//*[local-name()=\"xmlData\"])"), inner);
    std::string log;
    EXPECT_TRUE(xctest::xmlsecVerify(envelope,
                                     "--id-attr:Id http://schemas.xmlsoap.org/soap/envelope/:Body "
                                     "--pubkey-cert-pem " +
                                         pki.company.pem,
                                     &log))
        << log;
  }
  // A query fragment: its characters once, its declaration left out.
  for (const std::string& bytes :
       {"<dgi:Serie>" + kCompania + "</dgi:Serie>",
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<dgi:Serie>" + kCompaniaLatin1 + "</dgi:Serie>"}) {
    xctest::writeText(scratch.file("serie.xml"), bytes);
    server().clear();
    std::string out;
    ASSERT_EQ(cli(kCert + "call statcfe serie.xml", &out), 0) << err();
    ASSERT_EQ(server().requests().size(), 1u);
    EXPECT_EQ(xpathText(scratch, server().requests()[0].body, "string(//*[local-name()=\"Serie\"])"), kCompania);
    std::string envelope;
    ASSERT_EQ(cli(kCert + "soap statcfe serie.xml", &envelope), 0) << err();
    std::string log;
    EXPECT_TRUE(xctest::xmlsecVerify(envelope,
                                     "--id-attr:Id http://schemas.xmlsoap.org/soap/envelope/:Body "
                                     "--pubkey-cert-pem " +
                                         pki.company.pem,
                                     &log))
        << log;
  }
}

// Input that cannot be read as XML text, or whose characters the call cannot
// carry: exit 1 with why, nothing sent.
TEST_F(ServicesCliTest, UnreadableInputIsRefused) {
  const std::string utf16 = std::string("\xFF\xFE<\0R\0/\0>\0", 10);
  const struct Case {
    std::string name, bytes, command, err;
  } cases[] = {
      {"utf16.xml", utf16, "--edition xcrypto5 inbox utf16.xml",
       "xcrypto: inbox: utf16.xml is UTF-16 or UTF-32 text; UTF-8 or ISO-8859-1 is read\n"},
      {"koi8.xml", "<?xml version=\"1.0\" encoding=\"KOI8-R\"?><R/>", kCert + "call sobre koi8.xml",
       "xcrypto: call: koi8.xml declares the encoding \"KOI8-R\"; UTF-8 or ISO-8859-1 is read\n"},
      {"not-utf8.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><R>" + kCompaniaLatin1 + "</R>",
       kCert + "soap sobre not-utf8.xml",
       "xcrypto: soap: not-utf8.xml is not UTF-8 text (byte 46 is 0xF1) although it declares UTF-8\n"},
      {"cp1252.xml", "<?xml version=\"1.0\" encoding=\"cp1252\"?><R>\x80</R>", "--edition xcrypto5 inbox cp1252.xml",
       "xcrypto: inbox: cp1252.xml holds the byte 0x80 at 42, which is no Latin-1 character in Windows-1252\n"},
      {"euro.xml", "<R>\xE2\x82\xAC</R>", "--edition xcrypto5 inbox euro.xml",
       "xcrypto: inbox: euro.xml holds \"\xE2\x82\xAC\" at byte 3, a character outside Latin-1, which the inbox call "
       "cannot carry\n"},
      {"euro-query.xml", "<dgi:Serie>\xE2\x82\xAC</dgi:Serie>", kCert + "call statcfe euro-query.xml",
       "xcrypto: call: euro-query.xml holds \"\xE2\x82\xAC\" at byte 11, a character outside Latin-1, which a query "
       "cannot carry\n"},
  };
  for (const auto& c : cases) {
    xctest::writeText(scratch.file(c.name), c.bytes);
    std::string out;
    EXPECT_EQ(cli(c.command, &out), 1) << c.command;
    EXPECT_EQ(out, "") << c.command;
    EXPECT_EQ(err(), c.err) << c.command;
  }
  EXPECT_TRUE(server().requests().empty());
}

// A payload a verifier would read differently from its bytes: the tool puts
// a file in canonical form before signing it, and what is posted verifies as
// DGI reads it; one that is not XML is refused before anything is sent.
TEST_F(ServicesCliTest, PayloadsAreSentInCanonicalForm) {
  const struct Case {
    std::string action, file, wanted;  // what the body holds, as sent
  } cases[] = {
      {"statcfe", "<dgi:TipoCFE>101</dgi:TipoCFE><dgi:Serie >A</dgi:Serie><dgi:Nro>1</dgi:Nro>",
       "<dgi:Cfeid><dgi:TipoCFE>101</dgi:TipoCFE><dgi:Serie>A</dgi:Serie><dgi:Nro>1</dgi:Nro></dgi:Cfeid>"},
      {"ruc", "<dgi:X b='1' a=\"2\"/><!-- nota -->",
       "<dgi:Consultarucemisores><dgi:X a=\"2\" b=\"1\"></dgi:X></dgi:Consultarucemisores>"},
      {"estado", "<ConsultaEstado>\r\n<IdReceptor>1</IdReceptor>\r\n</ConsultaEstado>\r\n",
       "<dgi:xmlData>&lt;ConsultaEstado&gt;&#xD;\n&lt;IdReceptor&gt;1&lt;/IdReceptor&gt;&#xD;\n&lt;/"
       "ConsultaEstado&gt;&#xD;\n"
       "</dgi:xmlData>"},
      // A reception file is text of xmlData, escaped whole: DGI reads its references back.
      {"estado", "<ConsultaEstado>&quot;&#73;d&quot;</ConsultaEstado>",
       "<dgi:xmlData>&lt;ConsultaEstado&gt;&amp;quot;&amp;#73;d&amp;quot;&lt;/ConsultaEstado&gt;</dgi:xmlData>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action + " " + c.file);
    xctest::writeText(scratch.file("cuerpo.xml"), c.file);
    server().clear();
    std::string out;
    EXPECT_EQ(cli(kCert + "call " + c.action + " cuerpo.xml", &out), 0) << err();
    ASSERT_EQ(server().requests().size(), 1u);
    const std::string sent = server().requests()[0].body;
    EXPECT_NE(sent.find(c.wanted), std::string::npos) << sent;
    EXPECT_EQ(sent.find('\r'), std::string::npos);
    std::string log;
    EXPECT_TRUE(xctest::xmlsecVerify(sent,
                                     "--id-attr:Id http://schemas.xmlsoap.org/soap/envelope/:Body "
                                     "--pubkey-cert-pem " +
                                         pki.company.pem,
                                     &log))
        << log;
  }
  xctest::writeText(scratch.file("malo.xml"), "<dgi:Serie>A&B</dgi:Serie>");
  server().clear();
  std::string out;
  EXPECT_EQ(cli(kCert + "call statcfe malo.xml", &out), 1);
  EXPECT_EQ(err().rfind("xcrypto: call: malo.xml cannot be signed as the body of statcfe: the payload does not make "
                        "the body well-formed XML: not well-formed XML (line 1: ",
                        0),
            0u)
      << err();
  EXPECT_TRUE(err().ends_with("; nothing was sent\n")) << err();
  // A reception body is a document DGI reads back out of xmlData: one that is
  // not well-formed there (a bare "&", a control character) is not sent; an
  // entity reference travels escaped whole.
  for (const char* file : {"malo.xml", "control.xml"}) {
    SCOPED_TRACE(file);
    xctest::writeText(scratch.file("control.xml"), "<A>\x01</A>");
    EXPECT_EQ(cli(kCert + "soap sobre " + file, &out), 1);
    EXPECT_EQ(err().rfind("xcrypto: soap: " + std::string(file) +
                              " cannot be sent as the body of sobre: it is not an XML document DGI can read: ",
                          0),
              0u)
        << err();
  }
  xctest::writeText(scratch.file("bueno.xml"), "<Serie>A&amp;B</Serie>");
  EXPECT_EQ(cli(kCert + "soap sobre bueno.xml", &out), 0) << err();
  EXPECT_NE(out.find("<dgi:xmlData>&lt;Serie&gt;A&amp;amp;B&lt;/Serie&gt;</dgi:xmlData>"), std::string::npos) << out;
  EXPECT_TRUE(server().requests().empty());
}

// Why a call failed, in one line that does not contradict itself: what DGI
// answered (fault, HTTP status), why nothing was sent, what a time-out leaves.
TEST_F(ServicesCliTest, FailuresSayWhatHappened) {
  xctest::writeText(scratch.file("euro.xml"), "<R>\xE2\x82\xAC</R>");
  struct Failure {
    std::string args;
    CannedReply reply;
    std::string err;
  };
  const Failure cases[] = {
      {kCert + "call statcfe cuerpo.xml",
       {500, "text/xml", kFault},
       "xcrypto: call: DGI answered HTTP 500 with the SOAP fault: Firma inv\xC3\xA1lida\n"},
      {kCert + "query statcfe 101 A 1",
       {500, "text/xml", kFault},
       "xcrypto: query statcfe: DGI answered HTTP 500 with the SOAP fault: Firma inv\xC3\xA1lida\n"},
      {kCert + "call statcfe cuerpo.xml",
       {404, "text/html", "<html>no</html>"},
       "xcrypto: call: DGI answered HTTP 404 with no Ackconsultaestadocfe element\n"},
      {kCert + "call sobre euro.xml",
       {200, "text/xml", ""},
       "xcrypto: call: nothing was sent: the body could not be signed: the payload is not UTF-8 text of Latin-1 "
       "characters (byte 3); its Latin-1 form would not match its digest\n"},
      {"--edition xcrypto5 inbox envio.xml",
       {500, "text/xml", kFault},
       "xcrypto: inbox: the inbox answered HTTP 500 with the SOAP fault: Firma inv\xC3\xA1lida\n"},
  };
  for (const auto& c : cases) {
    server().reply(c.reply);
    std::string out;
    EXPECT_EQ(cli(c.args, &out), 1) << c.args;
    EXPECT_EQ(err(), c.err) << c.args;
  }
  // The layer's own message says why nothing was sent: it alone, prefixed once.
  ::setenv("XCRYPTO_CONSULTATION_URL", "ftp://127.0.0.1/", 1);
  ::unsetenv("XCRYPTO_INBOX_URL");
  for (const std::string& args : {kCert + "call statcfe cuerpo.xml", kCert + "query statcfe 101 A 1",
                                  std::string("--edition xcrypto5 inbox envio.xml")}) {
    std::string out;
    EXPECT_EQ(cli(args, &out), 1) << args;
    const std::string e = err();
    EXPECT_EQ(std::count(e.begin(), e.end(), '\n'), 1) << e;
    EXPECT_EQ(e.find("xcrypto: xcrypto:"), std::string::npos) << e;
    EXPECT_NE(e.find("nothing was sent"), std::string::npos) << e;
  }
  EXPECT_EQ(server().requests().size(), std::size(cases) - 1);
}

TEST_F(ServicesCliTest, TimeOutNamesItsSettingAndWhatIsUnknown) {
  ::setenv("XCRYPTO_TIMEOUT", "1", 1);
  server().reply({200, "text/xml", "<tarde/>", 5000});
  const std::pair<std::string, bool> cases[] = {
      {"sobre", true}, {"reporte", true}, {"estado", false}, {"statcfe", false}};
  for (const auto& [action, reception] : cases) {
    std::string out;
    EXPECT_EQ(cli(kCert + "call " + action + " cuerpo.xml", &out), 1) << action;
    server().clear();  // wakes the delayed answer
    const std::string e = err();
    EXPECT_EQ(e.rfind("xcrypto: call: no answer within XCRYPTO_TIMEOUT (1 s): ", 0), 0u) << e;
    EXPECT_EQ(e.find("delivery is unknown") != std::string::npos, reception) << e;
    if (action == "sobre") {
      EXPECT_NE(e.find("xcrypto call estado"), std::string::npos) << e;
    }
    if (action == "reporte") {
      EXPECT_NE(e.find("xcrypto query statrep"), std::string::npos) << e;
    }
    EXPECT_EQ(std::count(e.begin(), e.end(), '\n'), 1) << e;
  }
  // Refused before anything left: not sent, for certain.
  ::setenv("XCRYPTO_PRODUCTION_URL", ("https://127.0.0.1:" + std::to_string(xctest::closedPort()) + "/x").c_str(), 1);
  EXPECT_EQ(cli(kCert + "call sobre cuerpo.xml"), 1);
  EXPECT_TRUE(err().ends_with("; nothing was sent\n")) << err();
}

// --raw prints the whole answer body, a fault too.
TEST_F(ServicesCliTest, RawPrintsTheWholeAnswer) {
  std::string out;
  ASSERT_EQ(cli(kCert + "call --raw sobre cuerpo.xml", &out), 0) << err();
  EXPECT_EQ(out, soapResponse(kAnswers[0].inner));
  EXPECT_EQ(err(), "");
  server().reply({500, "text/xml", kFault});
  EXPECT_EQ(cli(kCert + "call --raw statcfe cuerpo.xml", &out), 1);
  EXPECT_EQ(out, kFault);
  EXPECT_EQ(err(), "xcrypto: call: DGI answered HTTP 500 with the SOAP fault: Firma inv\xC3\xA1lida\n");
  // An answer declared in Latin-1 is written in Latin-1.
  const std::string latin1 =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r><Ackconsultaestadocfe>\xD1"
      "</Ackconsultaestadocfe></r>";
  server().reply({200, "text/xml; charset=iso-8859-1", latin1});
  EXPECT_EQ(cli(kCert + "call --raw statcfe cuerpo.xml", &out), 0) << err();
  EXPECT_EQ(out, latin1);
}

TEST_F(ServicesCliTest, UsageErrorsExitTwoAndSendNothing) {
  const std::pair<std::string, std::string> cases[] = {
      {"call", "call needs an ACTION"},
      {kCert + "call sobre a.xml b.xml", "too many arguments"},
      {"query", "query needs one of ruc-mail, ruc-fecha, statcfe, envios, statrep, resprep, diacfe"},
      {"query nada", "unknown query nada (ruc-mail, ruc-fecha, statcfe, envios, statrep, resprep, diacfe)"},
      {kCert + "query statcfe 101 A", "query statcfe needs TYPE SERIE NRO"},
      {kCert + "query statcfe x A 1", "TYPE is a whole number"},
      {kCert + "query envios 101 A 1.5", "NRO is a whole number"},
      {kCert + "query ruc-mail abc", "RUC is a tax number (digits)"},
      {kCert + "query diacfe 2145 101 2026-12-01", "query diacfe needs RUC TYPE FROM TO"},
      {"query ruc-mail 214563210012", "no certificate: give --cert FILE.pem or set XCRYPTO_CERT"},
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
  EXPECT_EQ(cli(kCert + "call nada cuerpo.xml"), 1);
  EXPECT_EQ(err(), "xcrypto: call: no DGI action is named nada\n");
}

}  // namespace

// call sobre, estado and reporte read DGI's answer: the summary line after
// the xmlData, the exit status of what DGI said, DGI's signature held,
// forged or not checked, and call estado --ack, against the local DGI
// service and against a loopback server giving fixed signed answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "capture.h"
#include "cli_fixture.h"
#include "dgi_answers.h"
#include "dgi_material.h"
#include "dgi_process.h"
#include "loopback_server.h"
#include "pki/elements.h"
#include "test_pki.h"

namespace {

using xctest::CannedReply;

const xctest::TestPki& pki() { return xctest::TestPki::get(); }

xctest::LoopbackServer& server() {
  static xctest::LoopbackServer s(xctest::LoopbackServer::Kind::kHttps);
  return s;
}

using xctest::receptionResponse;

std::string byDgi(const std::string& xml) { return xctest::signWithXmlsec(xml, pki().dgi.keyPem, pki().dgi.pem); }
std::string byAnotherKey(const std::string& xml) {
  return xctest::signWithXmlsec(xml, pki().other.keyPem, pki().other.pem);
}

const std::string kToken = "c2VjcmV0by1kZS1wcnVlYmE=";
const std::string kAs = "<Estado>AS</Estado><ParamConsulta><Token>" + kToken +
                        "</Token><Fechahora>2026-12-22T10:15:00-03:00</Fechahora></ParamConsulta>";
const std::string kBs =
    "<Estado>BS</Estado><MotivosRechazo><Motivo>S04</Motivo><Glosa>No cumple validaciones según Formato de "
    "sobre</Glosa><Detalle>Element 'Caratula': The attribute 'version' is required but missing.</Detalle>"
    "</MotivosRechazo><MotivosRechazo><Motivo>S99</Motivo><Glosa>Otra</Glosa></MotivosRechazo>";
std::string cfeDet(int ordinal, int nro, const std::string& estado, const std::string& motivos = "") {
  return "<ACKCFE_Det><Nro_ordinal>" + std::to_string(ordinal) + "</Nro_ordinal><TipoCFE>101</TipoCFE><Serie>A"
         "</Serie><NroCFE>" + std::to_string(nro) + "</NroCFE><FechaCFE>2026-12-22</FechaCFE><Estado>" + estado +
         "</Estado>" + motivos + "</ACKCFE_Det>";
}
const std::string kE04 =
    "<MotivosRechazoCF><Motivo>E04</Motivo><Glosa>Firma electrónica no es válida</Glosa></MotivosRechazoCF>";

const std::string kAsLine = "AS IDReceptor 1234 Token " + kToken + " ask from 2026-12-22T10:15:00-03:00";
const std::string kHeld = " (DGI's signature held)";
const std::string kNotChecked = "xcrypto: call: DGI's signature was not checked (XCRYPTO_DGI_CERT is not set)\n";

class CallAnswersCliTest : public xctest::CliFixture {
 protected:
  void SetUp() override {
    CliFixture::SetUp();
    xctest::writeText(scratch.file("cuerpo.xml"), "<EnvioCFE>1</EnvioCFE>");
    server().clear();
    server().reply({});
  }
  // cli runs the tool against the loopback server, with DGI's certificate
  // set when `dgiCert` is; standard error goes to err.txt.
  int cli(const std::string& args, std::string* out = nullptr, bool dgiCert = true) {
    const std::string settings = (dgiCert ? "XCRYPTO_DGI_CERT=" + pki.dgi.pem : std::string("-u XCRYPTO_DGI_CERT")) +
                                 " XCRYPTO_CA_BUNDLE=" + xctest::serverCaPem() +
                                 " XCRYPTO_PRODUCTION_URL=" + server().url("/efactura/ws_efactura") +
                                 " XCRYPTO_CONNECT_TIMEOUT=5";
    return runCli("env " + settings, kCert + args, out);
  }
  void answer(const std::string& ack) { server().reply({200, "text/xml; charset=utf-8", receptionResponse(ack)}); }
  // summaryOf gives what the tool printed after the xmlData line(s).
  static std::string summaryOf(const std::string& out) {
    const size_t end = out.rfind("</xmlData>\n");
    return end == std::string::npos ? "(no xmlData) " + out : out.substr(end + 11);
  }

};

// Each answer, its summary and the exit status: 0 only for AS, AE (every
// CFE) and AR that DGI's signature vouches for.
TEST_F(CallAnswersCliTest, SummaryAndStatusOfEachAnswer) {
  std::string tampered = byDgi(xctest::ackSobre(kAs));
  tampered.replace(tampered.find("<IDReceptor>1234<"), 17, "<IDReceptor>1235<");
  const struct Case {
    std::string name, action, answer;
    bool dgiCert;
    int status;
    std::string summary, err;
    bool forged = false;  // the summary is what the answer claims, after "NOT DGI'S ANSWER (reason): "
  } cases[] = {
      {"AS", "sobre", byDgi(xctest::ackSobre(kAs)), true, 0, kAsLine + kHeld + "\n", ""},
      {"BS with its reasons, an unknown code kept", "sobre", byDgi(xctest::ackSobre(kBs)), true, 1,
       "BS IDReceptor 1234 S04 No cumple validaciones según Formato de sobre: Element 'Caratula': The attribute "
       "'version' is required but missing.; S99 Otra" + kHeld + "\n",
       ""},
      {"every CFE AE", "estado", byDgi(xctest::ackCfe(cfeDet(1, 1, "AE") + cfeDet(2, 2, "AE"), 2)), true, 0,
       "101 A 1 AE" + kHeld + "\n101 A 2 AE" + kHeld + "\n", ""},
      {"one CFE BE", "estado", byDgi(xctest::ackCfe(cfeDet(1, 1, "AE") + cfeDet(2, 2, "BE", kE04), 2)), true, 1,
       "101 A 1 AE" + kHeld + "\n101 A 2 BE E04 Firma electrónica no es válida" + kHeld + "\n", ""},
      {"not processed yet", "estado",
       xctest::respuestas("105", "El sobre con el Id Receptor especificado aún no ha sido procesado. Vuelva a "
                                 "consultar luego", ""),
       true, 1, "105 El sobre con el Id Receptor especificado aún no ha sido procesado. Vuelva a consultar luego\n",
       ""},
      {"AR", "reporte", byDgi(xctest::ackRepDiario("<Estado>AR</Estado>")), true, 0, "AR" + kHeld + "\n", ""},
      {"BR", "reporte",
       byDgi(xctest::ackRepDiario("<Estado>BR</Estado><MotivosRechazo><Motivo>R07</Motivo></MotivosRechazo>")), true,
       1, "BR R07 La secuencia indicada en el reporte no es correcta" + kHeld + "\n", ""},
      {"forged: signed with another key", "sobre", byAnotherKey(xctest::ackSobre(kAs)), true, 1, kAsLine + "\n", "",
       true},
      {"forged: changed after DGI signed it", "sobre", tampered, true, 1,
       "AS IDReceptor 1235 Token " + kToken + " ask from 2026-12-22T10:15:00-03:00\n", "", true},
      {"unsigned while DGI's certificate is set", "sobre", xctest::ackSobre(kAs, ""), true, 1,
       "NOT DGI'S ANSWER (the answer is not signed): " + kAsLine + "\n", ""},
      {"not checked without DGI's certificate", "sobre", byDgi(xctest::ackSobre(kAs)), false, 0, kAsLine + "\n",
       kNotChecked},
      {"unsigned, not checked", "sobre", xctest::ackSobre(kAs, ""), false, 0, kAsLine + "\n",
       "xcrypto: call: the answer is not signed; DGI's signature was not checked (XCRYPTO_DGI_CERT is not set)\n"},
      {"the answer of another action", "sobre", byDgi(xctest::ackCfe(cfeDet(1, 1, "AE"), 1)), true, 1,
       "101 A 1 AE" + kHeld + "\n", "xcrypto: call: DGI answered sobre with an ACKCFE, not an ACKSobre\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.answer.empty());
    answer(c.answer);
    std::string out;
    EXPECT_EQ(cli("call " + c.action + " cuerpo.xml", &out, c.dgiCert), c.status) << err();
    EXPECT_EQ(out.rfind("<xmlData>", 0), 0u) << out;
    const std::string summary = summaryOf(out);
    if (!c.forged) {
      EXPECT_EQ(summary, c.summary);
    } else {  // the reason of the failed check, then what the answer claims
      EXPECT_EQ(summary.rfind("NOT DGI'S ANSWER (", 0), 0u) << summary;
      EXPECT_TRUE(summary.ends_with("): " + c.summary)) << summary;
      EXPECT_EQ(summary.find(kHeld), std::string::npos) << summary;
    }
    EXPECT_EQ(err(), c.err);
  }
}

// An answer that cannot be read is a failure that says why; --raw prints
// DGI's whole answer body alone, with no summary and no judgement of it.
TEST_F(CallAnswersCliTest, UnreadableAnswerAndRaw) {
  server().reply({200, "text/xml; charset=utf-8", receptionResponse("<ACKSobre><Estado>AS</Estado>")});
  std::string out;
  EXPECT_EQ(cli("call sobre cuerpo.xml", &out), 1);
  EXPECT_EQ(out.rfind("<xmlData>", 0), 0u) << out;
  EXPECT_EQ(err().rfind("xcrypto: call: DGI's answer could not be read: the xmlData text is not well-formed XML", 0),
            0u)
      << err();

  const std::string bs = receptionResponse(byDgi(xctest::ackSobre(kBs)));
  server().reply({200, "text/xml; charset=utf-8", bs});
  EXPECT_EQ(cli("call --raw sobre cuerpo.xml", &out), 0) << err();
  EXPECT_EQ(out, bs);
  EXPECT_EQ(err(), "");
}

// call estado --ack asks for exactly the envelope the ACKSobre names,
// whether the file holds the acknowledgement alone, what call sobre printed
// or what call --raw printed.
TEST_F(CallAnswersCliTest, EstadoAckAsksForThatEnvelope) {
  const std::string ack = byDgi(xctest::ackSobre(kAs));
  xctest::writeText(scratch.file("ack-alone.xml"), ack);
  answer(ack);
  ASSERT_EQ(cli("call sobre cuerpo.xml > ack-printed.txt"), 0) << err();
  ASSERT_EQ(cli("call --raw sobre cuerpo.xml > ack-raw.xml"), 0) << err();
  answer(byDgi(xctest::ackCfe(cfeDet(1, 1, "AE") + cfeDet(2, 2, "AE"), 2)));
  const std::string wanted = "<dgi:xmlData>&lt;ConsultaCFE xmlns=\"http://dgi.gub.uy\"&gt;&lt;IdReceptor&gt;1234&lt;/"
                             "IdReceptor&gt;&lt;Token&gt;" +
                             kToken + "&lt;/Token&gt;&lt;/ConsultaCFE&gt;</dgi:xmlData>";
  for (const std::string file : {"ack-alone.xml", "ack-printed.txt", "ack-raw.xml"}) {
    SCOPED_TRACE(file);
    server().clear();
    std::string out;
    EXPECT_EQ(cli("call estado --ack " + file, &out), 0) << err();
    EXPECT_EQ(summaryOf(out), "101 A 1 AE" + kHeld + "\n101 A 2 AE" + kHeld + "\n");
    ASSERT_EQ(server().requests().size(), 1u);
    const std::string sent = server().requests()[0].body;
    EXPECT_NE(sent.find(wanted), std::string::npos) << sent;
    EXPECT_NE(server().requests()[0].header("soapaction").find("EFACCONSULTARESTADOENVIO"), std::string::npos);
  }

  // What names no envelope is refused, and nothing is sent.
  xctest::writeText(scratch.file("bs.xml"), byDgi(xctest::ackSobre(kBs)));
  xctest::writeText(scratch.file("ackcfe.xml"), xctest::ackCfe(cfeDet(1, 1, "AE"), 1, ""));
  xctest::writeText(scratch.file("roto.xml"), "<ACKSobre>");
  const std::pair<std::string, std::string> refused[] = {
      {"bs.xml", "xcrypto: call: bs.xml: its ACKSobre names no envelope to ask for, with no IDReceptor of digits and "
                 "Token (BS IDReceptor 1234 S04 "},
      {"ackcfe.xml", "xcrypto: call: ackcfe.xml holds an ACKCFE, not an ACKSobre (101 A 1 AE); nothing was sent\n"},
      {"roto.xml", "xcrypto: call: roto.xml holds no acknowledgement: not well-formed XML (line 1: "},
      {"falta.xml", "xcrypto: cannot read falta.xml: "},
  };
  server().clear();
  for (const auto& [file, message] : refused) {
    EXPECT_EQ(cli("call estado --ack " + file), 1) << file;
    EXPECT_EQ(err().rfind(message, 0), 0u) << err();
  }
  const std::pair<std::string, std::string> usage[] = {
      {"call sobre --ack ack-alone.xml", "xcrypto: --ack ACK.xml goes with call estado\n"},
      {"call estado cuerpo.xml --ack ack-alone.xml", "xcrypto: give FILE or --ack ACK.xml, not both\n"},
      {"call estado --ack", "xcrypto: --ack needs a value\n"},
  };
  for (const auto& [args, message] : usage) {
    EXPECT_EQ(cli(args), 2) << args;
    EXPECT_EQ(err().rfind(message, 0), 0u) << err();
  }
  EXPECT_TRUE(server().requests().empty());
}

// A genuine acknowledgement, signed by DGI, of another envelope is not the
// answer to the one sent: call sobre and call estado --ack say how it
// differs and fail.
TEST_F(CallAnswersCliTest, AGenuineAnswerOfAnotherEnvelopeIsRefused) {
  const auto envelope = [](const std::string& ruc, const std::string& idemisor) {
    return "<EnvioCFE xmlns=\"http://cfe.dgi.gub.uy\" version=\"1.0\"><Caratula version=\"1.0\"><RutReceptor>"
           "214844360018</RutReceptor><RUCEmisor>" + ruc + "</RUCEmisor><Idemisor>" + idemisor +
           "</Idemisor><CantCFE>2</CantCFE></Caratula><CFE version=\"1.0\"><eTck><Encabezado><IdDoc><TipoCFE>101"
           "</TipoCFE><Serie>A</Serie><Nro>1</Nro></IdDoc></Encabezado></eTck></CFE><CFE version=\"1.0\"><eTck>"
           "<Encabezado><IdDoc><TipoCFE>101</TipoCFE><Serie>A</Serie><Nro>2</Nro></IdDoc></Encabezado></eTck></CFE>"
           "</EnvioCFE>";
  };
  xctest::writeText(scratch.file("sobre7.xml"), envelope("214563210012", "7"));
  xctest::writeText(scratch.file("sobre8.xml"), envelope("214563210012", "8"));
  xctest::writeText(scratch.file("otro.xml"), envelope("217777770013", "7"));
  answer(byDgi(xctest::ackSobre(kAs)));  // of envelope 7 of 214563210012, two CFEs
  const struct Case {
    std::string file;
    int status;
    std::string err;
  } sobres[] = {
      {"sobre7.xml", 0, ""},
      {"sobre8.xml", 1, "xcrypto: call: not the answer to this request: its IDEmisor is 7, the request's 8\n"},
      {"otro.xml", 1,
       "xcrypto: call: not the answer to this request: its RUCEmisor is 214563210012, the request's 217777770013\n"},
  };
  for (const Case& c : sobres) {
    SCOPED_TRACE(c.file);
    std::string out;
    EXPECT_EQ(cli("call sobre " + c.file, &out), c.status) << err();
    EXPECT_EQ(summaryOf(out), kAsLine + kHeld + "\n");
    EXPECT_EQ(err(), c.err);
  }

  // The state of IDReceptor 13 asked, DGI's ACKCFE of IDReceptor 1234 given.
  std::string ack13 = xctest::ackSobre(kAs, "");
  ack13.replace(ack13.find("<IDReceptor>1234<"), 17, "<IDReceptor>13<");
  xctest::writeText(scratch.file("ack13.xml"), ack13);
  xctest::writeText(scratch.file("ack1234.xml"), xctest::ackSobre(kAs, ""));
  answer(byDgi(xctest::ackCfe(cfeDet(1, 1, "AE") + cfeDet(2, 2, "AE"), 2)));
  const Case estados[] = {
      {"ack1234.xml", 0, ""},
      {"ack13.xml", 1, "xcrypto: call: not the answer to this request: its IDReceptor is 1234, the request's 13\n"},
  };
  for (const Case& c : estados) {
    SCOPED_TRACE(c.file);
    std::string out;
    EXPECT_EQ(cli("call estado --ack " + c.file, &out), c.status) << err();
    EXPECT_EQ(summaryOf(out), "101 A 1 AE" + kHeld + "\n101 A 2 AE" + kHeld + "\n");
    EXPECT_EQ(err(), c.err);
  }
}

// Against the local DGI service: an envelope that envelope built is
// received (AS, with its summary), and call estado --ack of the ACKSobre
// gives the state of each of its CFEs.
TEST_F(CallAnswersCliTest, LocalServiceEnvelopeAndState) {
  xctest::DgiProcess service({"--write-ca", scratch.file("dgi-ca.pem"), "--trust-ca", pki.caPem, "--env-file",
                              scratch.file("dgi.env"), "--answer-delay", "0"});
  ASSERT_FALSE(service.base.empty()) << "xcrypto-dgi did not start";
  const auto tool = [&](const std::string& args, std::string* out = nullptr) {
    return xctest::run(". ./dgi.env && env -u XCRYPTO_DGI_CERT " + std::string(XCRYPTO_CLI) + " " + kCert + args +
                           " 2>err.txt",
                       out);
  };
  xctest::writeText(scratch.file("lote.xml"), "<Lote>" + xctest::eTicket(1) + xctest::eTicket(2) + "</Lote>");
  ASSERT_EQ(tool("sign lote.xml > firmados.xml"), 0) << err();
  ASSERT_EQ(tool("envelope firmados.xml > sobre.xml"), 0) << err();

  std::string out;
  ASSERT_EQ(tool("call sobre sobre.xml", &out), 0) << err();
  xctest::writeText(scratch.file("ack.txt"), out);
  const std::string summary = summaryOf(out);
  EXPECT_EQ(summary.rfind("AS IDReceptor ", 0), 0u) << out;
  const std::string id = xc::getvalue(xc::gettoken(out, "IDReceptor", 1));
  const std::string token = xc::getvalue(xc::gettoken(out, "Token", 1));
  ASSERT_FALSE(id.empty() || token.empty()) << out;
  EXPECT_NE(summary.find("IDReceptor " + id + " Token " + token + " ask from "), std::string::npos) << summary;
  EXPECT_EQ(std::count(summary.begin(), summary.end(), '\n'), 1) << summary;
  EXPECT_NE(err().find(" DGI's signature was not checked (XCRYPTO_DGI_CERT is not set)\n"), std::string::npos)
      << err();

  ASSERT_EQ(tool("call estado --ack ack.txt", &out), 0) << err();
  EXPECT_EQ(summaryOf(out), "101 A 1 AE\n101 A 2 AE\n") << out;
  ASSERT_EQ(service.stop(), 0);
}

}  // namespace

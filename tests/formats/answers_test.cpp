// DGI's answers read back: a table of acknowledgements and exceptions (their
// states, reasons, unknown codes), DGI's signature held, forged, tampered
// with or missing, the places an answer stands in, and the state request.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dgi_answers.h"
#include "dgi_material.h"
#include "environment_guard.h"
#include "formats/answers.h"
#include "formats/validation.h"
#include "platform/settings.h"
#include "test_pki.h"

namespace {

using xc::formats::AnswerKind;
using xc::formats::AnswerOptions;
using xc::formats::SignatureState;

const xctest::TestPki& pki() { return xctest::TestPki::get(); }

// signedByDgi gives the answer signed with the test PKI's DGI key.
std::string signedByDgi(const std::string& xml) { return xctest::signWithXmlsec(xml, pki().dgi.keyPem, pki().dgi.pem); }

AnswerOptions withDgiCertificate() { return {pki().dgi.pem}; }

struct Reason {
  std::string code, gloss, detail;
  bool known;
};

void expectReasons(const std::vector<xc::formats::AnswerReason>& got, const std::vector<Reason>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t k = 0; k < want.size(); ++k) {
    SCOPED_TRACE(want[k].code);
    EXPECT_EQ(got[k].code, want[k].code);
    EXPECT_EQ(got[k].gloss, want[k].gloss);
    EXPECT_EQ(got[k].detail, want[k].detail);
    EXPECT_EQ(got[k].known, want[k].known);
  }
}

const std::string kSobreAs =
    "<Estado>AS</Estado><ParamConsulta><Token>c2VjcmV0by1kZS1wcnVlYmE=</Token>"
    "<Fechahora>2026-12-22T10:15:00-03:00</Fechahora></ParamConsulta>";
const std::string kSobreBs =
    "<Estado>BS</Estado>"
    "<MotivosRechazo><Motivo>S01</Motivo><Glosa>Formato del archivo no es el indicado</Glosa></MotivosRechazo>"
    "<MotivosRechazo><Motivo>S04</Motivo><Glosa>No cumple validaciones según Formato de sobre</Glosa>"
    "<Detalle>Element 'Caratula': The attribute 'version' is required but missing.</Detalle></MotivosRechazo>"
    "<MotivosRechazo><Motivo>S05</Motivo><Glosa></Glosa></MotivosRechazo>";
const std::string kCfeDetails =
    "<ACKCFE_Det><Nro_ordinal>1</Nro_ordinal><TipoCFE>101</TipoCFE><Serie>A</Serie><NroCFE>1</NroCFE>"
    "<FechaCFE>2026-12-22</FechaCFE><TmstCFE>2026-12-22T10:00:00-03:00</TmstCFE><Estado>AE</Estado></ACKCFE_Det>"
    "<ACKCFE_Det><Nro_ordinal>2</Nro_ordinal><TipoCFE>111</TipoCFE><Serie>B</Serie><NroCFE>20</NroCFE>"
    "<FechaCFE>2026-12-22</FechaCFE><Estado>BE</Estado>"
    "<MotivosRechazoCF><Motivo>E02</Motivo><Glosa>Tipo y Nº de CFE ya existe en los registros</Glosa></MotivosRechazoCF>"
    "<MotivosRechazoCF><Motivo>E04</Motivo><Glosa>Firma electrónica no es válida</Glosa>"
    "<Detalle>digest</Detalle></MotivosRechazoCF></ACKCFE_Det>"
    "<ACKCFE_Det><Nro_ordinal>3</Nro_ordinal><TipoCFE>201</TipoCFE><Serie>C</Serie><NroCFE>300</NroCFE>"
    "<Estado>CE</Estado><ObsCFC><Motivo>C04</Motivo><Glosa>Firma electrónica no es válida</Glosa></ObsCFC></ACKCFE_Det>";

// The table: each answer, signed by DGI, read back whole.
TEST(DgiAnswers, EachKindReadBack) {
  {
    SCOPED_TRACE("ACKSobre AS");
    const auto a = xc::formats::readDgiAnswer(signedByDgi(xctest::ackSobre(kSobreAs)), withDgiCertificate());
    ASSERT_EQ(a.kind, AnswerKind::kAckSobre) << a.error;
    EXPECT_EQ(a.sobre.estado, "AS");
    EXPECT_EQ(a.sobre.rucReceptor, "214844360018");
    EXPECT_EQ(a.sobre.rucEmisor, "214563210012");
    EXPECT_EQ(a.sobre.idRespuesta, "901");
    EXPECT_EQ(a.sobre.idEmisor, "7");
    EXPECT_EQ(a.sobre.idReceptor, "1234");
    EXPECT_EQ(a.sobre.cantidadCfe, "2");
    EXPECT_EQ(a.sobre.fecHRecibido, "2026-12-22T10:14:55-03:00");
    EXPECT_EQ(a.sobre.token, "c2VjcmV0by1kZS1wcnVlYmE=");
    EXPECT_EQ(a.sobre.fechahora, "2026-12-22T10:15:00-03:00");
    EXPECT_TRUE(a.sobre.reasons.empty());
    EXPECT_EQ(a.sobre.signature.state, SignatureState::kHeld) << a.sobre.signature.reason;
    EXPECT_TRUE(a.accepted());
    EXPECT_EQ(xc::formats::answerSummary(a),
              "AS IDReceptor 1234 Token c2VjcmV0by1kZS1wcnVlYmE= ask from 2026-12-22T10:15:00-03:00");
  }
  {
    SCOPED_TRACE("ACKSobre BS with several reasons, one without a gloss");
    const auto a = xc::formats::readDgiAnswer(signedByDgi(xctest::ackSobre(kSobreBs)), withDgiCertificate());
    ASSERT_EQ(a.kind, AnswerKind::kAckSobre) << a.error;
    EXPECT_EQ(a.sobre.estado, "BS");
    expectReasons(a.sobre.reasons,
                  {{"S01", "Formato del archivo no es el indicado", "", true},
                   {"S04", "No cumple validaciones según Formato de sobre",
                    "Element 'Caratula': The attribute 'version' is required but missing.", true},
                   {"S05", "No coinciden cantidad CFE de carátula y contenido", "", true}});
    EXPECT_EQ(a.sobre.signature.state, SignatureState::kHeld);
    EXPECT_FALSE(a.accepted());
    EXPECT_EQ(xc::formats::answerSummary(a),
              "BS IDReceptor 1234 S01 Formato del archivo no es el indicado; S04 No cumple validaciones según Formato "
              "de sobre: Element 'Caratula': The attribute 'version' is required but missing.; S05 No coinciden "
              "cantidad CFE de carátula y contenido");
  }
  {
    SCOPED_TRACE("ACKCFE with AE, BE and CE");
    const auto a = xc::formats::readDgiAnswer(signedByDgi(xctest::ackCfe(kCfeDetails, 3)), withDgiCertificate());
    ASSERT_EQ(a.kind, AnswerKind::kAckCfe) << a.error;
    EXPECT_EQ(a.cfe.idReceptor, "1234");
    EXPECT_EQ(a.cfe.cantEnSobre, "3");
    EXPECT_EQ(a.cfe.cantCfeAceptados, "1");
    EXPECT_EQ(a.cfe.cantCfeRechazados, "1");
    EXPECT_EQ(a.cfe.cantCfcObservados, "");
    ASSERT_EQ(a.cfe.cfes.size(), 3u);
    const auto& ae = a.cfe.cfes[0];
    EXPECT_EQ(ae.ordinal + ae.tipo + ae.serie + ae.nro + ae.fecha + ae.tmstCfe + ae.estado,
              "1101A12026-12-222026-12-22T10:00:00-03:00AE");
    EXPECT_TRUE(ae.reasons.empty());
    EXPECT_EQ(a.cfe.cfes[1].estado, "BE");
    expectReasons(a.cfe.cfes[1].reasons, {{"E02", "Tipo y Nº de CFE ya existe en los registros", "", true},
                                          {"E04", "Firma electrónica no es válida", "digest", true}});
    EXPECT_EQ(a.cfe.cfes[2].estado, "CE");
    expectReasons(a.cfe.cfes[2].reasons, {{"C04", "Firma electrónica no es válida", "", true}});
    EXPECT_EQ(a.cfe.signature.state, SignatureState::kHeld);
    EXPECT_FALSE(a.accepted());
    EXPECT_EQ(xc::formats::answerSummary(a),
              "101 A 1 AE\n111 B 20 BE E02 Tipo y Nº de CFE ya existe en los registros; E04 Firma electrónica no es "
              "válida: digest\n201 C 300 CE C04 Firma electrónica no es válida");
  }
  {
    SCOPED_TRACE("ACKCFE, every CFE AE");
    const std::string one = kCfeDetails.substr(0, kCfeDetails.find("</ACKCFE_Det>") + 13);
    const auto a = xc::formats::readDgiAnswer(signedByDgi(xctest::ackCfe(one, 1)), withDgiCertificate());
    ASSERT_EQ(a.kind, AnswerKind::kAckCfe) << a.error;
    EXPECT_TRUE(a.accepted());
  }
  {
    SCOPED_TRACE("ACKRepDiario AR and BR");
    const auto ar = xc::formats::readDgiAnswer(signedByDgi(xctest::ackRepDiario("<Estado>AR</Estado>")),
                                               withDgiCertificate());
    ASSERT_EQ(ar.kind, AnswerKind::kAckRepDiario) << ar.error;
    EXPECT_EQ(ar.reporte.estado, "AR");
    EXPECT_EQ(ar.reporte.idReceptor, "5678");
    EXPECT_TRUE(ar.accepted());
    const auto br = xc::formats::readDgiAnswer(
        signedByDgi(xctest::ackRepDiario("<Estado>BR</Estado><MotivosRechazo><Motivo>R04</Motivo><Glosa>No coincide RUC "
                                         "en Reporte, Certificado o envío</Glosa></MotivosRechazo>")),
        withDgiCertificate());
    ASSERT_EQ(br.kind, AnswerKind::kAckRepDiario) << br.error;
    EXPECT_EQ(br.reporte.estado, "BR");
    expectReasons(br.reporte.reasons, {{"R04", "No coincide RUC en Reporte, Certificado o envío", "", true}});
    EXPECT_FALSE(br.accepted());
    EXPECT_EQ(xc::formats::answerSummary(br), "BR R04 No coincide RUC en Reporte, Certificado o envío");
  }
  struct Exception {
    std::string code;
    std::string gloss;
  };
  for (const Exception& e : {Exception{"105", "El sobre con el Id Receptor especificado aún no ha sido procesado. Vuelva "
                                              "a consultar luego"},
                             Exception{"108", "Sobre duplicado"}}) {
    SCOPED_TRACE("Respuestas " + e.code);
    const auto a = xc::formats::readDgiAnswer(xctest::respuestas(e.code, e.gloss, "IdReceptor 1234"), withDgiCertificate());
    ASSERT_EQ(a.kind, AnswerKind::kServiceException) << a.error;
    expectReasons(a.exceptions, {{e.code, e.gloss, "IdReceptor 1234", true}});
    EXPECT_FALSE(a.accepted());
    EXPECT_EQ(xc::formats::answerSummary(a), e.code + " " + e.gloss + ": IdReceptor 1234");
  }
}

// Codes DGI's tables do not hold are kept as the answer gives them.
TEST(DgiAnswers, UnknownCodesAreKept) {
  const auto sobre = xc::formats::readDgiAnswer(xctest::ackSobre(
      "<Estado>BA</Estado><MotivosRechazo><Motivo>S99</Motivo><Glosa>Motivo nuevo</Glosa><Detalle>d</Detalle>"
      "</MotivosRechazo><MotivosRechazo><Motivo>X1</Motivo></MotivosRechazo>",
      ""));
  ASSERT_EQ(sobre.kind, AnswerKind::kAckSobre);
  EXPECT_EQ(sobre.sobre.estado, "BA");
  expectReasons(sobre.sobre.reasons, {{"S99", "Motivo nuevo", "d", false}, {"X1", "", "", false}});
  EXPECT_FALSE(sobre.accepted());

  const auto cfe = xc::formats::readDgiAnswer(xctest::ackCfe(
      "<ACKCFE_Det><Nro_ordinal>1</Nro_ordinal><Estado>FE</Estado><MotivosRechazoCF><Motivo>E77</Motivo>"
      "</MotivosRechazoCF></ACKCFE_Det>",
      1, ""));
  ASSERT_EQ(cfe.kind, AnswerKind::kAckCfe);
  ASSERT_EQ(cfe.cfe.cfes.size(), 1u);
  EXPECT_EQ(cfe.cfe.cfes[0].estado, "FE");
  expectReasons(cfe.cfe.cfes[0].reasons, {{"E77", "", "", false}});

  const auto exception = xc::formats::readDgiAnswer(xctest::respuestas("777", "Nuevo", ""));
  ASSERT_EQ(exception.kind, AnswerKind::kServiceException);
  expectReasons(exception.exceptions, {{"777", "Nuevo", "", false}});
  // A known code without its description gets DGI's.
  const auto bare = xc::formats::readDgiAnswer("<Respuestas><Respuesta><codigo>3</codigo></Respuesta></Respuestas>");
  expectReasons(bare.exceptions, {{"3", "El Token corresponde a otro IdReceptor", "", true}});
}

// An acknowledgement signed by another key, changed after DGI signed it, or
// not signed, is not DGI's word; without a certificate nothing is checked.
TEST(DgiAnswers, OnlyDgisSignatureMakesItDgisWord) {
  const std::string unsignedAs = xctest::ackSobre(kSobreAs);
  const std::string forged = xctest::signWithXmlsec(unsignedAs, pki().company.keyPem, pki().company.pem);
  const std::string genuine = signedByDgi(unsignedAs);
  std::string tampered = genuine;
  tampered.replace(tampered.find("<IDReceptor>1234<"), 17, "<IDReceptor>9999<");
  const std::string bare = xctest::ackSobre(kSobreAs, "");
  struct Case {
    const char* name;
    std::string text;
    AnswerOptions options;
    SignatureState state;
    bool trusted;
    const char* reason;
  };
  const Case cases[] = {
      {"genuine", genuine, withDgiCertificate(), SignatureState::kHeld, true, ""},
      {"forged", forged, withDgiCertificate(), SignatureState::kFailed, false, "does not verify"},
      {"tampered", tampered, withDgiCertificate(), SignatureState::kFailed, false, "changed after signing"},
      {"unsigned", bare, withDgiCertificate(), SignatureState::kUnsigned, false, ""},
      {"no certificate", forged, AnswerOptions{""}, SignatureState::kNotChecked, true, ""},
      {"no certificate, unsigned", bare, AnswerOptions{""}, SignatureState::kUnsigned, true, ""},
      {"unreadable certificate", genuine, AnswerOptions{"/no/such/dgi.pem"}, SignatureState::kFailed, false,
       "/no/such/dgi.pem"},
      {"not a certificate", genuine, AnswerOptions{pki().dgi.keyPem}, SignatureState::kFailed, false,
       "no PEM or DER certificate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto a = xc::formats::readDgiAnswer(c.text, c.options);
    ASSERT_EQ(a.kind, AnswerKind::kAckSobre) << a.error;
    EXPECT_EQ(a.sobre.estado, "AS");
    EXPECT_EQ(a.sobre.signature.state, c.state) << a.sobre.signature.reason;
    EXPECT_EQ(a.sobre.signature.trusted(), c.trusted);
    EXPECT_EQ(a.accepted(), c.trusted);
    EXPECT_NE(a.sobre.signature.reason.find(c.reason), std::string::npos) << a.sobre.signature.reason;
    const std::string summary = xc::formats::answerSummary(a);
    EXPECT_EQ(summary.rfind("NOT DGI'S ANSWER", 0) == 0, !c.trusted) << summary;
  }
}

// The certificate comes from the dgiCertificate setting unless given.
TEST(DgiAnswers, TheSettingNamesDgisCertificate) {
  const std::string forged = xctest::signWithXmlsec(xctest::ackSobre(kSobreAs), pki().company.keyPem, pki().company.pem);
  xctest::EnvironmentGuard environment(xctest::copyOfDefault());
  xc::platform::updateSettings([](xc::platform::Settings& s) { s.dgiCertificate = pki().dgi.pem; });
  EXPECT_EQ(xc::formats::readDgiAnswer(forged).sobre.signature.state, SignatureState::kFailed);
  xc::platform::updateSettings([](xc::platform::Settings& s) { s.dgiCertificate.clear(); });
  EXPECT_EQ(xc::formats::readDgiAnswer(forged).sobre.signature.state, SignatureState::kNotChecked);
}

// The answer is found as xcall gives it (xmlData with the answer inside, or
// its escaped text), in a whole SOAP response, or alone; DGI's signature
// holds in each.
TEST(DgiAnswers, TheAnswerIsFoundWhereItStands) {
  std::string genuine = signedByDgi(xctest::ackSobre(kSobreAs));
  genuine.erase(0, genuine.find("<ACKSobre"));
  std::string escaped;
  for (char c : genuine) escaped += c == '<' ? "&lt;" : c == '&' ? "&amp;" : std::string(1, c);
  const std::string texts[] = {
      genuine,
      "<xmlData>" + genuine + "</xmlData>",
      "<xmlData>" + escaped + "</xmlData>",
      "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>"
      "<WS_eFactura.EFACRECEPCIONSOBREResponse xmlns=\"http://dgi.gub.uy\"><Dataout><xmlData>" +
          escaped + "</xmlData></Dataout></WS_eFactura.EFACRECEPCIONSOBREResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text.substr(0, 60));
    const auto a = xc::formats::readDgiAnswer(text, withDgiCertificate());
    ASSERT_EQ(a.kind, AnswerKind::kAckSobre) << a.error;
    EXPECT_EQ(a.sobre.idReceptor, "1234");
    EXPECT_EQ(a.sobre.signature.state, SignatureState::kHeld) << a.sobre.signature.reason;
  }
}

TEST(DgiAnswers, TextsWithoutAnAnswer) {
  struct Case {
    const char* name;
    std::string text;
    const char* error;
  };
  const Case cases[] = {
      {"empty", "", "not well-formed"},
      {"not XML", "<ACKSobre><Caratula>", "not well-formed"},
      {"another document", "<CFE version=\"1.0\"/>", "no DGI answer"},
      {"xmlData of text", "<xmlData>hola</xmlData>", "xmlData text is not well-formed"},
      {"a DOCTYPE", "<!DOCTYPE ACKSobre [<!ENTITY e \"AS\">]><ACKSobre><Detalle><Estado>&e;</Estado></Detalle></ACKSobre>",
       "DOCTYPE"},
      {"Respuestas without Respuesta", "<Respuestas/>", "without Respuesta"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto a = xc::formats::readDgiAnswer(c.text, withDgiCertificate());
    EXPECT_EQ(a.kind, AnswerKind::kNone);
    EXPECT_NE(a.error.find(c.error), std::string::npos) << a.error;
    EXPECT_FALSE(a.accepted());
  }
  std::string why;
  EXPECT_FALSE(xc::formats::readAckCfe(xctest::respuestas("105", "aún no", ""), {}, &why));
  EXPECT_NE(why.find("105"), std::string::npos) << why;
  EXPECT_TRUE(xc::formats::readAckSobre(xctest::ackSobre(kSobreAs, "")));
  EXPECT_TRUE(xc::formats::readAckRepDiario(xctest::ackRepDiario("<Estado>AR</Estado>", "")));
}

// The fixtures are DGI's documents: once signed, each validates against
// DGI's schema for it.
TEST(DgiAnswers, TheFixturesFollowDgisSchemas) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  const std::string documents[] = {
      signedByDgi(xctest::ackSobre(kSobreAs)),
      signedByDgi(xctest::ackSobre(kSobreBs.substr(0, kSobreBs.find("<MotivosRechazo><Motivo>S05")))),
      signedByDgi(xctest::ackCfe(kCfeDetails, 3)),
      signedByDgi(xctest::ackRepDiario("<Estado>AR</Estado>")),
      xctest::respuestas("105", "El sobre", "d"),
  };
  for (const auto& d : documents) {
    const auto v = xc::formats::validate(d, xctest::dgiSchemas());
    EXPECT_TRUE(v.ok()) << d.substr(0, 80) << (v.errors.empty() ? v.reason : v.errors[0].message);
  }
}

TEST(StateRequest, BuiltFromTheAcknowledgement) {
  const auto ack = xc::formats::readAckSobre(signedByDgi(xctest::ackSobre(kSobreAs)), withDgiCertificate());
  ASSERT_TRUE(ack);
  EXPECT_EQ(xc::formats::consultaCfe(*ack),
            "<ConsultaCFE xmlns=\"http://dgi.gub.uy\"><IdReceptor>1234</IdReceptor>"
            "<Token>c2VjcmV0by1kZS1wcnVlYmE=</Token></ConsultaCFE>");
  struct Case {
    std::string id, token;
  };
  for (const auto& c : {Case{"", "abc="}, Case{"12a", "abc="}, Case{"12345678901", "abc="}, Case{"1", ""},
                        Case{"1", "abc</Token><x>"}, Case{"1", "a&amp;b"}}) {
    SCOPED_TRACE(c.id + " " + c.token);
    EXPECT_EQ(xc::formats::consultaCfe(c.id, c.token), "");
  }
}

}  // namespace

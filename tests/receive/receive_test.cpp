// Receiving a provider's envelope: a good one is received and each CFE
// accepted; misaddressed, forged, schema-breaking, miscounted, duplicate
// envelopes and CFEs each get their code; a commercial rejection goes in the
// second answer; both answers validate against DGI's schemas (ours and
// xmllint's) and verify with xmlsec1; a provider's annulment notice is read
// only when signed by its issuer and addressed to us.
#include "receive/receive.h"

#include <gtest/gtest.h>

#include "documents/adenda.h"
#include "formats/validation.h"
#include "receive_fixture.h"

namespace {

using namespace xctest;

// Takes the codes in the order the judgement lists them. Comparing the whole vector also fails on
// an extra or missing reason, which a look at the first code alone would let pass.
std::vector<std::string> codesOf(const std::vector<xc::receive::AnswerReason>& reasons) {
  std::vector<std::string> out;
  for (const auto& r : reasons) out.push_back(r.code);
  return out;
}

// The path every other test varies: the provider's key signs the envelope, judgeEnvelope gives the
// verdict, signAnswers turns that verdict into two answers under the receiver's key, and outside
// tools check both.
TEST_F(ReceiveTest, AGoodEnvelopeIsReceivedAndBothAnswersValidateAndVerify) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  const EnvelopeJudgement j = xc::receive::judgeEnvelope(envelope(), kOurRuc, options());
  // An ASSERT, because the checks below mean nothing for a refused envelope. The message guards
  // against an empty reasons list before it reads the first one.
  ASSERT_TRUE(j.received) << (j.reasons.empty() ? "" : j.reasons[0].code + " " + j.reasons[0].detail);
  EXPECT_TRUE(j.schemaChecked) << j.schemaNote;
  EXPECT_EQ(j.rucEmisor, kProviderRuc);
  EXPECT_EQ(j.idemisor, "7");
  // The envelope carries the current time and fresh signatures, so the digest differs from run to
  // run and only its length can be pinned.
  EXPECT_EQ(j.digest.size(), 64u);
  ASSERT_EQ(j.cfes.size(), 2u);
  for (const auto& c : j.cfes) {
    EXPECT_TRUE(c.accepted) << (c.reasons.empty() ? "" : c.reasons[0].code + " " + c.reasons[0].detail);
    EXPECT_EQ(c.tipo, 111);
    EXPECT_EQ(c.serie, "A");
    EXPECT_EQ(c.total, "122.00");
    EXPECT_EQ(c.moneda, "UYU");
  }
  // The fixture numbers its CFEs 100 + k with k from 1, so the second of the two is 102. This also
  // shows that the judgement keeps the envelope's order.
  EXPECT_EQ(j.cfes[1].nro, 102u);

  // The receiver signs, not the provider: an answer goes back from the company the envelope was
  // addressed to.
  const auto answers = xc::receive::signAnswers(*receiver, j, ids(), xctest::dgiSchemas());
  ASSERT_TRUE(answers.ok()) << answers.why;
  checkedByPeers(answers.ackSobre, "ACKSobre.xsd");
  checkedByPeers(answers.ackCfe, "ACKCFE_Partes.xsd");
  EXPECT_NE(answers.ackSobre.find("<Estado>AS</Estado>"), std::string::npos);
  // The roles stay as they were in the envelope: we are still the receptor and the provider still
  // the emisor, although the answer travels the other way.
  EXPECT_NE(answers.ackSobre.find("<RUCReceptor>214563210012</RUCReceptor><RUCEmisor>217777770013</RUCEmisor>"),
            std::string::npos);
  // The two counts must add up to the CFEs judged, here 2 + 0.
  EXPECT_NE(answers.ackCfe.find("<CantCFEAceptados>2</CantCFEAceptados><CantCFERechazados>0</CantCFERechazados>"),
            std::string::npos);
}

// Each broken envelope and the code of its ACKSobre.
struct BrokenCase {
  const char* name;
  // Builds the text only when its case runs. It takes the fixture because envelope() signs with
  // the provider's key, which SetUp opens.
  std::function<std::string(ReceiveTest&)> make;
  // The code expected first in the judgement's reasons, and so as the first Motivo of the answer.
  const char* code;
};

TEST_F(ReceiveTest, BrokenEnvelopesAreRejectedWithTheirCodeAndTheAnswerValidates) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  // Apart from the texts that are no envelope at all, each case changes one thing in an envelope
  // that would otherwise be received, so the code can only come from that change. The last case is
  // one byte over kMaxEnvelopeBytes, the smallest size that must be refused.
  const BrokenCase cases[] = {
      {"not XML", [](ReceiveTest&) { return std::string("<EnvioCFE_entreEmpresas><Caratula>"); }, "S01"},
      {"another document", [](ReceiveTest&) { return std::string("<EnvioCFE xmlns=\"http://cfe.dgi.gub.uy\"/>"); }, "S01"},
      {"misaddressed",
       [](ReceiveTest& t) {
         EnvelopeShape s;
         // The cover now names another company, while judgeEnvelope is still asked on behalf of
         // kOurRuc.
         s.receptor = "211111110011";
         return t.envelope(s);
       },
       "S02"},
      {"schema-breaking (no Fecha)",
       [](ReceiveTest& t) {
         EnvelopeShape s;
         // Leaves the Fecha element out altogether, so the text stays well-formed XML and is
         // addressed to us, yet breaks the schema.
         s.fecha = false;
         return t.envelope(s);
       },
       "S04"},
      {"miscounted",
       [](ReceiveTest& t) {
         EnvelopeShape s;
         // The cover claims 3 CFEs while the shape still writes its default of 2. The text
         // satisfies the schema, so only a count of the CFEs finds the difference.
         s.cantCfe = "3";
         return t.envelope(s);
       },
       "S05"},
      {"the cover's certificate is none",
       [](ReceiveTest& t) {
         std::string e = t.envelope();
         // 17 is the length of the opening tag, so this is where the content starts. The cover
         // comes before the CFEs, so the first match is the cover's certificate and not one inside
         // a signature's KeyInfo.
         const size_t at = e.find("<X509Certificate>") + 17;
         // Replaces only the content and keeps both tags, so the element is still there but holds
         // no certificate.
         e.replace(at, e.find("</X509Certificate>") - at, "QUJDRA==");
         return e;
       },
       "S03"},
      {"too large", [](ReceiveTest&) { return std::string(xc::receive::kMaxEnvelopeBytes + 1, ' '); }, "S07"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const EnvelopeJudgement j = xc::receive::judgeEnvelope(c.make(*this), kOurRuc, options());
    EXPECT_FALSE(j.received);
    ASSERT_FALSE(j.reasons.empty());
    // Only the first reason is compared, so a broken envelope may list further ones after it.
    EXPECT_EQ(j.reasons[0].code, c.code) << j.reasons[0].detail;
    // A refused envelope gets no verdicts on its CFEs. That is why signAnswers must leave the
    // second answer empty below and still give a signed first one.
    EXPECT_TRUE(j.cfes.empty());
    const auto answers = xc::receive::signAnswers(*receiver, j, ids(), xctest::dgiSchemas());
    ASSERT_TRUE(answers.ok()) << answers.why;
    EXPECT_TRUE(answers.ackCfe.empty());
    checkedByPeers(answers.ackSobre, "ACKSobre.xsd");
    // BS is the refused counterpart of the AS in the test above. The searched text runs from
    // Estado straight into the first Motivo, so the code must stand first in the answer too.
    EXPECT_NE(answers.ackSobre.find("<Estado>BS</Estado><MotivosRechazo><Motivo>" + std::string(c.code)),
              std::string::npos);
  }
}

TEST_F(ReceiveTest, AForgedCfeIsRejectedWithE04AndTheOthersAccepted) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  // Changed after envelope() has signed it. An edit through editCfe would come before the signing
  // and leave a signature that holds.
  std::string e = envelope();
  // The second CFE's total changed after signing: its signature breaks.
  const size_t second = e.find("<Nro>102</Nro>");
  ASSERT_NE(second, std::string::npos);
  // The search starts at the second CFE's number, because both CFEs carry the same amount and a
  // search from the start would hit the first one.
  const size_t total = e.find("<MntPagar>122.00</MntPagar>", second);
  // 27 is the length of the old element: 10 for the opening tag, 6 for the amount and 11 for the
  // closing tag.
  e.replace(total, 27, "<MntPagar>12.00</MntPagar>");
  const EnvelopeJudgement j = xc::receive::judgeEnvelope(e, kOurRuc, options());
  // A broken CFE does not sink its envelope: the signature is judged for each CFE, and the first
  // one keeps its verdict.
  ASSERT_TRUE(j.received);
  ASSERT_EQ(j.cfes.size(), 2u);
  EXPECT_TRUE(j.cfes[0].accepted);
  EXPECT_FALSE(j.cfes[1].accepted);
  // E04 must be the only reason: the new amount also disagrees with the CFE's other totals, but no
  // content rule may be reported for it.
  EXPECT_EQ(codesOf(j.cfes[1].reasons), std::vector<std::string>{"E04"});
  const auto answers = xc::receive::signAnswers(*receiver, j, ids(), xctest::dgiSchemas());
  ASSERT_TRUE(answers.ok()) << answers.why;
  checkedByPeers(answers.ackCfe, "ACKCFE_Partes.xsd");
  EXPECT_NE(answers.ackCfe.find("<Estado>BE</Estado><MotivosRechazoCF><Motivo>E04</Motivo>"), std::string::npos);
}

TEST_F(ReceiveTest, DuplicatesGetS20AndE02) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  const std::string e = envelope();
  auto o = options();
  // What was received before is known only through this callback, asked with the sender's RUC and
  // the envelope's Idemisor. Here it knows exactly the envelope built above.
  o.envelopeKnown = [](std::string_view ruc, std::string_view id) { return ruc == kProviderRuc && id == "7"; };
  EnvelopeJudgement j = xc::receive::judgeEnvelope(e, kOurRuc, o);
  EXPECT_FALSE(j.received);
  EXPECT_TRUE(j.duplicate);
  EXPECT_EQ(codesOf(j.reasons), std::vector<std::string>{"S20"});

  // Starts again from fresh options to drop envelopeKnown. If it stayed set, the envelope would be
  // refused with S20 and no CFE would be looked at.
  o = options();
  // A CFE is recognised by type, series and number. The first argument is ignored here, and only
  // number 101, the first of the two, counts as known.
  o.cfeKnown = [](std::string_view, int tipo, std::string_view serie, std::uint64_t nro) {
    return tipo == 111 && serie == "A" && nro == 101;
  };
  j = xc::receive::judgeEnvelope(e, kOurRuc, o);
  // The same text is received this time, so judging it a moment ago left no trace: a duplicate
  // exists only if a callback says so.
  ASSERT_TRUE(j.received);
  EXPECT_TRUE(j.cfes[0].duplicate);
  EXPECT_EQ(codesOf(j.cfes[0].reasons), std::vector<std::string>{"E02"});
  EXPECT_TRUE(j.cfes[1].accepted);
  const auto answers = xc::receive::signAnswers(*receiver, j, ids(), xctest::dgiSchemas());
  ASSERT_TRUE(answers.ok()) << answers.why;
  checkedByPeers(answers.ackCfe, "ACKCFE_Partes.xsd");
}

TEST_F(ReceiveTest, ACommercialRejectionGoesInTheSecondAnswer) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  auto o = options();
  // Dereferenced without a check, which holds only because the text is a valid rejection. It names
  // type 111, series A, number 102, which is the envelope's second CFE.
  o.rejections.push_back(*xc::receive::parseRejection("111:A:102=E21"));
  const EnvelopeJudgement j = xc::receive::judgeEnvelope(envelope(), kOurRuc, o);
  ASSERT_TRUE(j.received);
  EXPECT_TRUE(j.cfes[0].accepted);
  EXPECT_FALSE(j.cfes[1].accepted);
  // Marks a rejection that we chose, as against one that a check of the CFE produced. The
  // rule-breaking test below expects false here.
  EXPECT_TRUE(j.cfes[1].commercial);
  EXPECT_EQ(codesOf(j.cfes[1].reasons), std::vector<std::string>{"E21"});
  const auto answers = xc::receive::signAnswers(*receiver, j, ids(), xctest::dgiSchemas());
  ASSERT_TRUE(answers.ok()) << answers.why;
  checkedByPeers(answers.ackCfe, "ACKCFE_Partes.xsd");
  // The rejection gave only the code, so the wording of the Glosa is filled in from E21 when the
  // answer is composed.
  EXPECT_NE(answers.ackCfe.find("<Motivo>E21</Motivo><Glosa>Mercadería en mal estado</Glosa>"), std::string::npos);
  // Refusing a CFE does not change the first answer: the envelope itself still counts as received.
  EXPECT_NE(answers.ackSobre.find("<Estado>AS</Estado>"), std::string::npos);
}

// A CFE that breaks one of DGI's content rules, and the code of its verdict.
struct RuleBreakingCase {
  const char* name;
  const char* from;  // replaced in the unsigned CFE
  const char* to;
  const char* code;
  const char* field;  // DGI's field code the detail names
};

TEST_F(ReceiveTest, ACfeThatBreaksAContentRuleIsRejectedWithItsCodeAndTheOthersAccepted) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  // In the first case 100.00 net and 22.00 tax make 122.00, so 130.00 contradicts its own parts.
  // In the second the currency is UYU, for which no exchange rate may be given.
  const RuleBreakingCase cases[] = {
      {"a total its formula does not give", "<MntTotal>122.00</MntTotal>", "<MntTotal>130.00</MntTotal>", "E05",
       "A-C124"},
      {"an exchange rate for pesos", "</TpoMoneda>", "</TpoMoneda><TpoCambio>2.000</TpoCambio>", "E10", "A-C111"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EnvelopeShape shape;
    // The edit happens before signing, so the signature covers the broken text and holds.
    // Otherwise E04 would hide the rule's own code. The lambda refers to this round's case, which
    // outlives the call to envelope().
    shape.editCfe = [&](int k, std::string& cfe) {
      // Only the second CFE is broken, so the first shows that the others are still accepted.
      if (k != 2) return;
      const size_t at = cfe.find(c.from);
      // Guards against a case whose text no longer occurs in eFactura(). A failed ASSERT leaves
      // only this lambda, not the test, so the CFE would then go on unedited and fail the checks
      // below as well.
      ASSERT_NE(at, std::string::npos);
      cfe.replace(at, std::string(c.from).size(), c.to);
    };
    const EnvelopeJudgement j = xc::receive::judgeEnvelope(envelope(shape), kOurRuc, options());
    ASSERT_TRUE(j.received) << (j.reasons.empty() ? "" : j.reasons[0].code + " " + j.reasons[0].detail);
    ASSERT_EQ(j.cfes.size(), 2u);
    EXPECT_TRUE(j.cfes[0].accepted) << (j.cfes[0].reasons.empty() ? "" : j.cfes[0].reasons[0].detail);
    EXPECT_FALSE(j.cfes[1].accepted);
    EXPECT_FALSE(j.cfes[1].commercial);
    // Exactly one reason, and an ASSERT because the next line reads the first element.
    ASSERT_EQ(codesOf(j.cfes[1].reasons), std::vector<std::string>{c.code});
    EXPECT_NE(j.cfes[1].reasons[0].detail.find(c.field), std::string::npos) << j.cfes[1].reasons[0].detail;
    const auto answers = xc::receive::signAnswers(*receiver, j, ids(), xctest::dgiSchemas());
    ASSERT_TRUE(answers.ok()) << answers.why;
    checkedByPeers(answers.ackCfe, "ACKCFE_Partes.xsd");
    EXPECT_NE(answers.ackCfe.find("<Estado>BE</Estado><MotivosRechazoCF><Motivo>" + std::string(c.code) + "</Motivo>"),
              std::string::npos);
  }
}

// A CFE whose KeyInfo names only its certificate's issuer and serial is
// verified with the cover's certificate.
TEST_F(ReceiveTest, CfesThatNameOnlyTheirCertificateAreVerifiedWithTheCoversCertificate) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  EnvelopeShape shape;
  shape.cfeCertificates = false;
  const std::string e = envelope(shape);
  // Searches from the end of the cover, which keeps its own certificate. Without this check the
  // test could pass through certificates still present in the CFEs and prove nothing.
  ASSERT_EQ(e.find("<X509Certificate>", e.find("</Caratula>")), std::string::npos) << "the CFEs carry a certificate";
  const EnvelopeJudgement j = xc::receive::judgeEnvelope(e, kOurRuc, options());
  ASSERT_TRUE(j.received) << (j.reasons.empty() ? "" : j.reasons[0].code + " " + j.reasons[0].detail);
  for (const auto& c : j.cfes) EXPECT_TRUE(c.accepted) << (c.reasons.empty() ? "" : c.reasons[0].detail);
}

TEST_F(ReceiveTest, WithoutASchemaFolderTheJudgementSaysSo) {
  auto o = options();
  // Overrides the folder that options() sets, so the schema step is left out.
  o.schemaDir = "";
  const EnvelopeJudgement j = xc::receive::judgeEnvelope(envelope(), kOurRuc, o);
  // A check that could not be made is not a reason to refuse. A caller that depends on the schema
  // must look at schemaChecked and not at received alone.
  EXPECT_TRUE(j.received);
  EXPECT_FALSE(j.schemaChecked);
  EXPECT_NE(j.schemaNote.find("no schema folder"), std::string::npos);
}

TEST(ParseRejection, ReadsTypeSeriesNumberAndCode) {
  struct Case {
    const char* text;
    bool ok;
  };
  // The good forms show a one-letter and a two-letter series and a seven-digit number. The bad
  // ones each break one part: a code outside those a person may give, such as E02, which the
  // judgement gives itself for duplicates, a number of zero, a missing number, or a type that is
  // no number.
  const Case cases[] = {{"111:A:12=E21", true},  {"101:AB:9999999=E26", true}, {"111:A:12=E27", false},
                        {"111:A:12=E02", false}, {"111:A:0=E21", false},       {"111:A=E21", false},
                        {"x:A:1=E20", false},    {"111::1=E20", false},        {"", false}};
  for (const auto& c : cases) {
    std::string why;
    const auto r = xc::receive::parseRejection(c.text, &why);
    EXPECT_EQ(r.has_value(), c.ok) << c.text << ": " << why;
    if (!c.ok) {
      // A refusal must always come with a text to show the user.
      EXPECT_FALSE(why.empty()) << c.text;
    }
  }
  // The second argument can be left out when the reason is not wanted.
  const auto r = xc::receive::parseRejection("111:A:12=E21");
  EXPECT_EQ(r->tipo, 111);
  EXPECT_EQ(r->serie, "A");
  EXPECT_EQ(r->nro, 12u);
  EXPECT_EQ(r->code, "E21");
}

// A provider's notice, signed by `signer`.
std::string notice(xc::xCryptoUtils& signer, const std::string& receptor) {
  std::string fch;
  // Called only for the date it writes to fch, which becomes the annulled CFE's date. The
  // timestamp it returns is not needed.
  xctest::recentTmstFirma(&fch);
  // RUCEmisor is the provider whoever signs. Passing the receiver as signer therefore gives a
  // notice whose signature holds but belongs to another company than the one it names.
  const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CFEs_Anulados_x_RechazoDGI "
                           "xmlns=\"http://cfe.dgi.gub.uy\" version=\"1.0\"><Caratula><RUCEmisor>" +
                           std::string(kProviderRuc) + "</RUCEmisor><RUCReceptor>" + receptor +
                           "</RUCReceptor><IDComunicacion>3</IDComunicacion><CantCFEAnulados>1</CantCFEAnulados><Tmst>" +
                           xc::localDateTime(std::time(nullptr)) +
                           "</Tmst></Caratula><CFEAnulado><TipoCFE>111</TipoCFE><Serie>A</Serie><NroCFE>101</NroCFE>"
                           "<FechaCFE>" + fch + "</FechaCFE><Motivo_Cod>RD</Motivo_Cod><Motivo_Glosa>Comprobante anulado "
                           "por rechazo de DGI</Motivo_Glosa></CFEAnulado></CFEs_Anulados_x_RechazoDGI>";
  return xc::xCryptoSignCanonical(signer, 1, text, "CFEs_Anulados_x_RechazoDGI", 1);
}

TEST_F(ReceiveTest, AnAnnulmentNoticeIsReadOnlyWhenItsIssuerSignedItForUs) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  const std::string good = notice(*provider, kOurRuc);
  ASSERT_FALSE(good.empty()) << xc::lastSigningError();
  // Proves the notice good by outside tools first, so each refusal below comes from the one thing
  // changed and not from a faulty text.
  checkedByPeers(good, "CFEs_Anulados_x_RechazoDGI.xsd");
  auto n = xc::receive::readAnnulmentNotice(good, kOurRuc, pki.caPem);
  EXPECT_TRUE(n.ok) << n.why;
  ASSERT_EQ(n.cfes.size(), 1u);
  EXPECT_EQ(n.cfes[0].tipo, 111);
  EXPECT_EQ(n.cfes[0].nro, 101u);
  EXPECT_EQ(n.rucEmisor, kProviderRuc);

  // Correctly signed by its issuer, but addressed to another company.
  EXPECT_FALSE(xc::receive::readAnnulmentNotice(notice(*provider, "211111110011"), kOurRuc, pki.caPem).ok);
  // Signed by another company than its issuer.
  EXPECT_FALSE(xc::receive::readAnnulmentNotice(notice(*receiver, kOurRuc), kOurRuc, pki.caPem).ok);
  std::string forged = good;
  // Both elements are 20 characters long, so only the number differs from the signed text.
  forged.replace(forged.find("<NroCFE>101</NroCFE>"), 20, "<NroCFE>102</NroCFE>");
  n = xc::receive::readAnnulmentNotice(forged, kOurRuc, pki.caPem);
  EXPECT_FALSE(n.ok);
  // The reason must name the signature, so a refusal on other grounds does not pass for this one.
  EXPECT_NE(n.why.find("signature"), std::string::npos) << n.why;
  EXPECT_FALSE(xc::receive::readAnnulmentNotice("<x", kOurRuc, pki.caPem).ok);
}

}  // namespace

namespace {

using namespace xctest;

// The sending side: the envelope the adenda writes for a signed CFE, its
// Idemisor and Fecha empty, which DGI's schema refuses, completed and then
// received by its receiver.
TEST_F(ReceiveTest, TheAdendasEnvelopeCompletedIsValidAndReceived) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  // Signed in the same way as the fixture's envelope() does, but kept as a single signed CFE,
  // because writeAdenda builds the envelope around it here.
  const std::string signedCfe = xc::xCryptoSignCanonical(
      *provider, 1, "<EnvioCFE xmlns=\"http://cfe.dgi.gub.uy\">" + xc::ConvertLatin1(eFactura(301)) + "</EnvioCFE>", "CFE",
      1);
  ASSERT_FALSE(signedCfe.empty()) << xc::lastSigningError();
  writeText(scratch.file("E111A301.xml"), signedCfe);
  // The adenda is given in Latin-1, where \xF3 is the accented o. The escape ends before the s,
  // which is no hexadecimal digit.
  const xc::AdendaOutcome written = xc::writeAdenda(scratch.file("E111A301.xml"), "Entrega en dep\xF3sito", "");
  ASSERT_EQ(written.status, xc::AdendaStatus::kWritten) << written.reason;
  const std::string adenda = xc::readstringfromfile(written.path);
  ASSERT_NE(adenda.find("<Idemisor></Idemisor>"), std::string::npos) << adenda;
  // The envelope must be refused before completion, or the validation after it would show nothing.
  EXPECT_FALSE(xc::formats::validate(adenda, dgiSchemas()).ok());

  const auto completed = xc::receive::completeEnvelope(adenda, 42, 0, dgiSchemas());
  ASSERT_TRUE(completed.ok()) << completed.why;
  EXPECT_TRUE(completed.validated);
  EXPECT_NE(completed.text.find("<Idemisor>42</Idemisor>"), std::string::npos);
  const EnvelopeJudgement j = xc::receive::judgeEnvelope(completed.text, kOurRuc, options());
  ASSERT_TRUE(j.received) << (j.reasons.empty() ? "" : j.reasons[0].code + " " + j.reasons[0].detail);
  // The number given to completeEnvelope comes back from the judgement, so sender and receiver
  // read the same Idemisor.
  EXPECT_EQ(j.idemisor, "42");
  ASSERT_EQ(j.cfes.size(), 1u);
  EXPECT_TRUE(j.cfes[0].accepted) << (j.cfes[0].reasons.empty() ? "" : j.cfes[0].reasons[0].detail);

  // Self-closed elements are filled too; a cover without them, a number of
  // eleven digits and a text without a cover are refused.
  std::string selfClosed = adenda;
  // 15 is the length of the empty Fecha element with both its tags. Each variant starts from the
  // untouched adenda, so it differs in one point only.
  selfClosed.replace(selfClosed.find("<Fecha></Fecha>"), 15, "<Fecha/>");
  EXPECT_TRUE(xc::receive::completeEnvelope(selfClosed, 1, 0, dgiSchemas()).ok());
  std::string noFecha = adenda;
  noFecha.erase(noFecha.find("<Fecha></Fecha>"), 15);
  EXPECT_FALSE(xc::receive::completeEnvelope(noFecha, 1, 0, dgiSchemas()).ok());
  // The ULL suffix shows that the number is passed on in full: it is beyond 32 bits and must be
  // refused, not cut down to fit.
  EXPECT_FALSE(xc::receive::completeEnvelope(adenda, 99999999999ULL, 0, dgiSchemas()).ok());
  EXPECT_FALSE(xc::receive::completeEnvelope("<x/>", 1, 0, dgiSchemas()).ok());
}

}  // namespace

namespace {

using namespace xctest;

// Outside input: a good envelope cut at every few bytes, bytes flipped,
// and hostile forms are each judged (never received when broken) and
// answered with an ACKSobre valid against DGI's schema.
TEST_F(ReceiveTest, HostileEnvelopesAreJudgedAndAnsweredNeverTakenIn) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  // The fields are given in the order EnvelopeShape declares them, so a new field there must go at
  // the end or this line changes meaning. One CFE keeps the text short for the many rounds below.
  const std::string good = envelope(EnvelopeShape{kOurRuc, "9", 1, "", true, true, {}});
  std::vector<std::string> texts = {good};
  // About forty cuts, starting with no text at all. The step is above zero only because the
  // envelope is much longer than 40 characters; a shorter one would make this loop endless.
  for (std::size_t cut = 0; cut < good.size(); cut += good.size() / 40) texts.push_back(good.substr(0, cut));
  // About 25 flips, from the cover onwards, so the XML declaration and the root's opening tag stay
  // whole and the damage reaches the deeper checks.
  for (std::size_t at = good.find("<Caratula"); at < good.size(); at += good.size() / 25) {
    std::string flipped = good;
    // XOR with a value other than zero always changes the byte: '<' (0x3C) becomes 'f' (0x66),
    // which breaks a tag.
    flipped[at] = static_cast<char>(flipped[at] ^ 0x5A);
    texts.push_back(flipped);
  }
  // A document type that declares an entity, around an otherwise empty envelope.
  texts.push_back("<!DOCTYPE x [<!ENTITY e \"e\">]><EnvioCFE_entreEmpresas xmlns=\"http://cfe.dgi.gub.uy\"/>");
  texts.push_back(std::string(20000, '<'));
  // Twenty nines are more than an unsigned 64-bit number holds (about 1.8 times 10 to the 19th),
  // so reading the count must cope with overflow.
  texts.push_back(good.substr(0, good.find("<CantCFE>")) + "<CantCFE>99999999999999999999" +
                  good.substr(good.find("</CantCFE>")));
  // The length is given because the text holds zero bytes, and a plain C string would end at the
  // first one. The seven bytes are a UTF-16 byte order mark, '<', 'x' and the first half of '>'.
  texts.push_back(std::string("\xFF\xFE<\x00x\x00>\x00", 7));
  int received = 0;
  for (const std::string& text : texts) {
    const EnvelopeJudgement j = xc::receive::judgeEnvelope(text, kOurRuc, options());
    if (text == good) {
      EXPECT_TRUE(j.received);
    }
    received += j.received ? 1 : 0;
    // The rule that callers may rely on for any input: an envelope is received exactly when no
    // reason is given.
    EXPECT_EQ(j.received, j.reasons.empty());
    // An answer must be possible for every text, even one from which no sender or Idemisor can be
    // read. EXPECT is used below so that one failure does not end the round.
    const auto answers = xc::receive::signAnswers(*receiver, j, ids(), dgiSchemas());
    EXPECT_TRUE(answers.ok()) << answers.why;
  }
  // Only flips inside a CFE (its signature then fails, E04) or in blanks leave an envelope received.
  EXPECT_LT(received, static_cast<int>(texts.size()) / 2);
}

}  // namespace

namespace {

using namespace xctest;

// A receiver's answers to our envelope, read by its sender: taken only when
// they answer an envelope of ours and their receiver signed them; forged,
// misaddressed and otherwise signed answers are refused.
TEST_F(ReceiveTest, AReceiversAnswersAreReadOnlyWhenTheyAnswerUsAndItsReceiverSignedThem) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  auto o = options();
  // Rejects the second CFE so that the answer holds one acceptance and one rejection, and both
  // states are read back.
  o.rejections.push_back(*xc::receive::parseRejection("111:A:102=E21"));
  const EnvelopeJudgement j = xc::receive::judgeEnvelope(envelope(), kOurRuc, o);
  ASSERT_TRUE(j.received);
  const auto answers = xc::receive::signAnswers(*receiver, j, ids(), xctest::dgiSchemas());
  ASSERT_TRUE(answers.ok()) << answers.why;

  // Read by the provider (the envelope's sender).
  const auto sobre = xc::receive::readPartyAnswer(answers.ackSobre, kProviderRuc, pki.caPem);
  // The reader passes its own RUC and the CA. The same function takes both kinds of answer, and
  // isSobre tells which of the two parts was filled.
  ASSERT_TRUE(sobre.ok) << sobre.why;
  EXPECT_TRUE(sobre.isSobre);
  EXPECT_EQ(sobre.sobre.estado, "AS");
  EXPECT_EQ(sobre.rucReceptor, kOurRuc);
  EXPECT_EQ(sobre.idemisor, "7");
  const auto cfes = xc::receive::readPartyAnswer(answers.ackCfe, kProviderRuc, pki.caPem);
  ASSERT_TRUE(cfes.ok) << cfes.why;
  EXPECT_FALSE(cfes.isSobre);
  ASSERT_EQ(cfes.cfe.cfes.size(), 2u);
  EXPECT_EQ(cfes.cfe.cfes[0].estado, "AE");
  EXPECT_EQ(cfes.cfe.cfes[1].estado, "BE");
  ASSERT_EQ(cfes.cfe.cfes[1].reasons.size(), 1u);
  EXPECT_EQ(cfes.cfe.cfes[1].reasons[0].code, "E21");
  // The number is text here, as it stood in the answer, while the judgement holds it as a number.
  EXPECT_EQ(cfes.cfe.cfes[1].nro, "102");

  // One answer to be refused: the text, the RUC of the company reading it, and a part of the
  // reason expected.
  struct Refused {
    const char* name;
    std::string text;
    std::string ourRuc;
    const char* why;
  };
  std::string forged = answers.ackCfe;
  // Turns the rejection of the second CFE into an acceptance. Both elements are 19 characters
  // long, and the signature was made over the old one.
  forged.replace(forged.find("<Estado>BE</Estado>"), 19, "<Estado>AE</Estado>");
  // The receiver's answer signed by the provider, not by the envelope's receiver.
  const std::string selfSigned =
      xc::xCryptoSignCanonical(*provider, 1, xc::receive::composeAckSobre(j, kOurRuc, ids()), "ACKSobre", 1);
  ASSERT_FALSE(selfSigned.empty()) << xc::lastSigningError();
  // The second case is an untouched answer with a good signature, refused only because another
  // company reads it. The third is signed under the same CA, so the chain holds and only the
  // comparison of the signer with the receiver named in the answer can refuse it.
  const Refused cases[] = {
      {"forged", forged, kProviderRuc, "signature does not hold"},
      {"not ours", answers.ackSobre, "211111110011", "not of 211111110011"},
      {"signed by another", selfSigned, kProviderRuc, "signed by another than"},
      {"not an answer", envelope(), kProviderRuc, ""},
      {"not XML", "<ACKSobre", kProviderRuc, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto a = xc::receive::readPartyAnswer(c.text, c.ourRuc, pki.caPem);
    EXPECT_FALSE(a.ok);
    EXPECT_FALSE(a.why.empty());
    EXPECT_NE(a.why.find(c.why), std::string::npos) << a.why;
  }
}

}  // namespace

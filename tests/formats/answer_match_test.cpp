// An answer tied to its request: an acknowledgement signed by DGI about
// another envelope (another issuer, number, count, IDReceptor, CFE) is not
// the answer to the envelope sent, and each ACKCFE_Det is matched with the
// envelope's CFE by its Nro_ordinal, with or without its type, series and
// number.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dgi_answers.h"
#include "formats/answers.h"
#include "test_pki.h"

namespace {

using xc::formats::AnswerKind;
using xc::formats::SentEnvelope;

const xctest::TestPki& pki() { return xctest::TestPki::get(); }

// Hands xmlsec the DGI key together with the DGI certificate. The first test asserts that the
// result is not empty before reading it, so a signing failure shows up there and not as a puzzling
// parse error.
std::string signedByDgi(const std::string& xml) { return xctest::signWithXmlsec(xml, pki().dgi.keyPem, pki().dgi.pem); }

// The state part that ackSobre wraps: an accepted envelope with the token and time for asking
// about its CFEs later. The test below needs the AS state, since it asserts accepted() before
// comparing anything.
const std::string kAs =
    "<Estado>AS</Estado><ParamConsulta><Token>c2VjcmV0by1kZS1wcnVlYmE=</Token>"
    "<Fechahora>2026-12-22T10:15:00-03:00</Fechahora></ParamConsulta>";

// The envelope the fixtures' acknowledgements answer for: RUCEmisor
// 214563210012, Idemisor 7, two CFEs; its IDReceptor 1234.
SentEnvelope theEnvelope() {
  // idReceptor stays unset here. The acknowledgement of the CFEs carries 1234, yet it matches this
  // envelope, so an unset idReceptor is not compared; a test that wants the comparison sets the
  // field itself.
  SentEnvelope s;
  s.rucEmisor = "214563210012";
  s.idemisor = "7";
  s.cantCfe = "2";
  // The order matters: Nro_ordinal counts from 1 while this vector counts from 0, so ordinal 1 is
  // {101, A, 1} at index 0 and ordinal 2 is {111, B, 20} at index 1.
  s.cfes = {{"101", "A", "1"}, {"111", "B", "20"}};
  return s;
}

// Signs and reads one genuine acknowledgement, then compares it with copies of the envelope that
// differ in one field. The signature and the accepted state are the same in every row, so a
// refusal can come from the comparison alone.
TEST(AnswerMatch, AnEnvelopesAcknowledgementOfAnotherEnvelopeIsRefused) {
  const std::string text = signedByDgi(xctest::ackSobre(kAs));
  ASSERT_FALSE(text.empty());
  const xc::formats::DgiAnswer a = xc::formats::readDgiAnswer(text, {pki().dgi.pem});
  ASSERT_EQ(a.kind, AnswerKind::kAckSobre) << a.error;
  ASSERT_TRUE(a.accepted());  // DGI's genuine word, about envelope 7 of 214563210012
  struct Case {
    const char* name;
    // A pointer to member lets a row name the field it overrides, so a single loop can serve the
    // issuer, the number and the count.
    std::string SentEnvelope::*field;
    const char* value;
    const char* difference;  // empty: it matches
  };
  // The rows fix the wording as well as the verdict: the answer's value comes first, then the
  // request's. Numbers are compared without their leading zeros, so 0007 in the request agrees
  // with 7 in the answer.
  const Case cases[] = {
      {"the same envelope", &SentEnvelope::rucEmisor, "214563210012", ""},
      {"leading zeros aside", &SentEnvelope::idemisor, "0007", ""},
      {"another issuer", &SentEnvelope::rucEmisor, "219999830019", "its RUCEmisor is 214563210012, the request's 219999830019"},
      {"another number", &SentEnvelope::idemisor, "8", "its IDEmisor is 7, the request's 8"},
      {"another count", &SentEnvelope::cantCfe, "3", "its CantidadCFE is 2, the request's 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SentEnvelope sent = theEnvelope();
    // Member access binds tighter than the .* operator, so this reads as sent.*(c.field) and needs
    // no parentheses.
    sent.*c.field = c.value;
    const xc::formats::AnswerMatch m = xc::formats::matchAckSobre(a.sobre, sent);
    if (std::string(c.difference).empty()) {
      EXPECT_TRUE(m.matches()) << xc::formats::mismatchText(m);
      EXPECT_EQ(xc::formats::mismatchText(m), "");
    } else {
      // Exactly one difference is expected, which also shows that the fields left alone still
      // agree. It has to be an ASSERT, because the next line indexes the vector.
      ASSERT_EQ(m.differences.size(), 1u);
      EXPECT_EQ(m.differences[0], c.difference);
      EXPECT_EQ(xc::formats::mismatchText(m), "not the answer to this request: " + std::string(c.difference));
    }
  }
}

TEST(AnswerMatch, AnAcknowledgementWithoutItsCaratulaFieldsIsNotTheEnvelopes) {
  // The default acknowledgement has no estado either, so it gets none of the leniency given to a
  // BS rejection. Its missing issuer, number and count make three differences: a missing field is
  // a mismatch, not a wildcard.
  xc::formats::AckSobre empty;
  const xc::formats::AnswerMatch m = xc::formats::matchAckSobre(empty, theEnvelope());
  EXPECT_EQ(m.differences.size(), 3u);
  EXPECT_NE(xc::formats::mismatchText(m).find("its RUCEmisor is missing"), std::string::npos);
}

// DGI rejects an envelope it could not read (too large, not XML) without
// its number or count: only its issuer is compared; a rejection that gives
// them must give the envelope's.
TEST(AnswerMatch, ARejectionOfAnEnvelopeDgiCouldNotReadNamesOnlyItsIssuer) {
  xc::formats::AckSobre bs;
  bs.estado = "BS";
  bs.rucEmisor = "214563210012";
  // In a BS answer a zero number or count means that DGI gave none, so neither is held against the
  // envelope's 7 and 2.
  bs.idEmisor = "0";
  bs.cantidadCfe = "0";
  EXPECT_TRUE(xc::formats::matchAckSobre(bs, theEnvelope()).matches());
  bs.rucEmisor = "219999830019";
  EXPECT_FALSE(xc::formats::matchAckSobre(bs, theEnvelope()).matches());
  bs.rucEmisor = "214563210012";
  // The count is still zero here and still passes over, while the number 8 is now a real value and
  // is compared with 7. That leaves a single difference.
  bs.idEmisor = "8";
  EXPECT_EQ(xc::formats::matchAckSobre(bs, theEnvelope()).differences,
            std::vector<std::string>{"its IDEmisor is 8, the request's 7"});
  // The same zeros under AS are ordinary values: 0 against 7 and 0 against 2 give two differences.
  // The leniency hangs on the state, not on the zeros.
  bs.estado = "AS";
  bs.idEmisor = "0";
  EXPECT_EQ(xc::formats::matchAckSobre(bs, theEnvelope()).differences.size(), 2u);
}

// These two name the CFEs of theEnvelope() at index 0 and index 1; changing one side without the
// other breaks the rows that expect a match.
const std::string kDetA = "<TipoCFE>101</TipoCFE><Serie>A</Serie><NroCFE>1</NroCFE>";
const std::string kDetB = "<TipoCFE>111</TipoCFE><Serie>B</Serie><NroCFE>20</NroCFE>";

std::string det(const std::string& ordinal, const std::string& fields, const std::string& estado) {
  // An empty ordinal leaves the whole Nro_ordinal element out instead of writing an empty one. The
  // parentheses are needed because + binds tighter than the conditional operator.
  return "<ACKCFE_Det>" + (ordinal.empty() ? "" : "<Nro_ordinal>" + ordinal + "</Nro_ordinal>") + fields +
         "<Estado>" + estado + "</Estado></ACKCFE_Det>";
}

TEST(AnswerMatch, EachCfeOfTheAcknowledgementIsTheEnvelopesByItsPlace) {
  struct Case {
    const char* name;
    std::string details;
    // Indexes into the envelope's cfes, counted from 0 and listed in the order of the details.
    // Details with ordinals 2 and 1 therefore give {1, 0}.
    std::vector<std::size_t> places;  // of each detail, when it matches
    const char* difference;           // a part of the first difference; empty: it matches
  };
  // An ordinal settles the place, and whatever type, series or number comes with it must then
  // agree with the CFE there. Without an ordinal the name has to find the CFE, and a type alone is
  // not enough. Ordinals 0, 3 and x fall outside the two places, and a place may be answered once.
  const std::vector<Case> cases = {
      {"in order", det("1", kDetA, "AE") + det("2", kDetB, "BE"), {0, 1}, ""},
      {"out of order", det("2", kDetB, "AE") + det("1", kDetA, "AE"), {1, 0}, ""},
      {"without type, series and number", det("1", "", "AE") + det("2", "", "BE"), {0, 1}, ""},
      {"without series", det("2", "<TipoCFE>111</TipoCFE><NroCFE>20</NroCFE>", "BE"), {1}, ""},
      {"without ordinal, by its name", det("", kDetB, "AE"), {1}, ""},
      {"another series", det("1", "<TipoCFE>101</TipoCFE><Serie>Z</Serie><NroCFE>1</NroCFE>", "AE"), {},
       "is not the envelope's CFE 1 (101 A 1)"},
      {"another number", det("2", "<NroCFE>21</NroCFE>", "AE"), {}, "is not the envelope's CFE 2"},
      {"another type", det("1", "<TipoCFE>111</TipoCFE>", "AE"), {}, "is not the envelope's CFE 1"},
      {"a place the envelope lacks", det("3", "", "AE"), {}, "has Nro_ordinal 3, and the envelope holds 2 CFEs"},
      {"place zero", det("0", kDetA, "AE"), {}, "has Nro_ordinal 0"},
      {"an ordinal not a number", det("x", kDetA, "AE"), {}, "has Nro_ordinal x"},
      {"a place answered twice", det("1", "", "AE") + det("1", "", "BE"), {}, "answers again for the envelope's CFE 1"},
      {"without ordinal nor name", det("", "<TipoCFE>101</TipoCFE>", "AE"), {}, "names no CFE of the envelope"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The count is 2 even in rows with a single detail, because it becomes CantenSobre and must
    // agree with the envelope's count. Otherwise the first difference would be about the count and
    // not about the detail.
    const std::string text = signedByDgi(xctest::ackCfe(c.details, 2));
    const xc::formats::DgiAnswer a = xc::formats::readDgiAnswer(text, {pki().dgi.pem});
    ASSERT_EQ(a.kind, AnswerKind::kAckCfe) << a.error;
    // Makes sure the signature holds, so that the refusals below concern the details of an answer
    // DGI did sign.
    ASSERT_EQ(a.cfe.signature.state, xc::formats::SignatureState::kHeld);
    const xc::formats::AnswerMatch m = xc::formats::matchAckCfe(a.cfe, theEnvelope());
    if (std::string(c.difference).empty()) {
      EXPECT_TRUE(m.matches()) << xc::formats::mismatchText(m);
      EXPECT_EQ(m.cfeOfDetail, c.places);
    } else {
      ASSERT_FALSE(m.matches());
      EXPECT_NE(m.differences[0].find(c.difference), std::string::npos) << m.differences[0];
      // A mismatch leaves no partial mapping. When place 1 is answered twice, the first detail was
      // good by itself, yet the caller still gets no places.
      EXPECT_TRUE(m.cfeOfDetail.empty());
    }
  }
}

TEST(AnswerMatch, TheCfesAcknowledgementOfAnotherEnvelopeIsRefused) {
  const std::string text = signedByDgi(xctest::ackCfe(det("1", kDetA, "AE") + det("2", kDetB, "AE"), 2));
  const xc::formats::DgiAnswer a = xc::formats::readDgiAnswer(text, {pki().dgi.pem});
  ASSERT_EQ(a.kind, AnswerKind::kAckCfe) << a.error;
  struct Case {
    const char* name;
    std::string SentEnvelope::*field;
    const char* value;
    const char* difference;
  };
  // The first two rows set the idReceptor that theEnvelope() leaves out, which turns that
  // comparison on: 1234 agrees and 13 does not. The count is reported as CantenSobre here, where
  // the envelope's acknowledgement calls it CantidadCFE.
  const Case cases[] = {
      {"the IDReceptor asked about", &SentEnvelope::idReceptor, "1234", ""},
      {"another IDReceptor", &SentEnvelope::idReceptor, "13", "its IDReceptor is 1234, the request's 13"},
      {"another issuer", &SentEnvelope::rucEmisor, "219999830019", "its RUCEmisor is 214563210012, the request's 219999830019"},
      {"another number", &SentEnvelope::idemisor, "9", "its IDEmisor is 7, the request's 9"},
      {"another count", &SentEnvelope::cantCfe, "3", "its CantenSobre is 2, the request's 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SentEnvelope sent = theEnvelope();
    sent.*c.field = c.value;
    const xc::formats::AnswerMatch m = xc::formats::matchAckCfe(a.cfe, sent);
    if (std::string(c.difference).empty()) {
      EXPECT_TRUE(m.matches()) << xc::formats::mismatchText(m);
    } else {
      ASSERT_EQ(m.differences.size(), 1u);
      EXPECT_EQ(m.differences[0], c.difference);
    }
  }
}

TEST(AnswerMatch, AnEnvelopeTellsWhatItSent) {
  const std::string envelope =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<EnvioCFE xmlns=\"http://cfe.dgi.gub.uy\" version=\"1.0\">"
      "<Caratula version=\"1.0\"><RutReceptor>214844360018</RutReceptor><RUCEmisor>214563210012</RUCEmisor>"
      "<Idemisor>7</Idemisor><CantCFE>2</CantCFE></Caratula>"
      "<CFE version=\"1.0\"><eTck><Encabezado><IdDoc><TipoCFE>101</TipoCFE><Serie>A</Serie><Nro>1</Nro></IdDoc>"
      "</Encabezado></eTck></CFE>"
      "<CFE version=\"1.0\"><eFact><Encabezado><IdDoc><TipoCFE>111</TipoCFE><Serie>B</Serie><Nro>20</Nro></IdDoc>"
      "</Encabezado></eFact></CFE></EnvioCFE>";
  std::string why;
  // The result is tested before it is dereferenced, and why explains a refusal.
  const auto sent = xc::formats::sentEnvelope(envelope, &why);
  ASSERT_TRUE(sent) << why;
  EXPECT_EQ(sent->rucEmisor, "214563210012");
  EXPECT_EQ(sent->idemisor, "7");
  EXPECT_EQ(sent->cantCfe, "2");
  ASSERT_EQ(sent->cfes.size(), 2u);
  // Checks the second CFE, which sits in an eFact while the first sits in an eTck, so the reading
  // must go past the first CFE and not depend on the name of its body element.
  EXPECT_EQ(sent->cfes[1].tipo, "111");
  EXPECT_EQ(sent->cfes[1].serie, "B");
  EXPECT_EQ(sent->cfes[1].nro, "20");

  for (const std::string bad : {"not xml", "<ACKSobre/>", ""}) {
    SCOPED_TRACE(bad);
    // Cleared in each round, so a reason left by the previous text cannot satisfy the check below.
    why.clear();
    EXPECT_FALSE(xc::formats::sentEnvelope(bad, &why));
    EXPECT_FALSE(why.empty());
  }
}

}  // namespace

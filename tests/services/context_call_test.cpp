// DGI calls and queries through crypto contexts of the caller's: the
// context's tax number, envelope and edition, and expiry that sends nothing
// and leaves the context open.
#include <gmock/gmock.h>

#include <functional>

#include "pki/text_codec.h"
#include "services/dgi_call.h"
#include "services/queries.h"
#include "services_fixture.h"
#include "signing/context.h"

namespace svctest {
namespace {

using ::testing::ElementsAre;

class ContextCallTest : public ServicesTest {
 protected:
  std::unique_ptr<xc::xCryptoUtils> open(xc::Edition e) {
    return xc::xCrypOpen(scratch.file("empresa.pem"), pki.company.password, e);
  }
};

TEST_F(ContextCallTest, PostsWithTheContextsKeyAndTaxNumber) {
  const auto other = pki.make({.name = "otra", .serialNumber = "RUC210000000016"}, scratch.path());
  auto ctx = xc::xCrypOpen(other.pem, other.password);
  ASSERT_TRUE(ctx);
  auto calls = record("wirra.dgiws", "<xmlData>ok</xmlData>");
  EXPECT_EQ(xc::xcall(*ctx, "SOBRE", "<a>\xC3\xA9</a>"), "<xmlData>ok</xmlData>");
  ASSERT_EQ(calls->size(), 1u);
  EXPECT_EQ(calls->front().taxNumber, "RUC210000000016");
  EXPECT_EQ(calls->front().envelope, ctx->SignSoap("<a>\xC3\xA9</a>", "sobre"));
  EXPECT_NE(calls->front().envelope, xc::_xCryptoPub->SignSoap("<a>\xC3\xA9</a>", "sobre"));
}

// The bridge ProgID, the diacfe answer element and its series are the context's.
TEST_F(ContextCallTest, EachContextCallsByItsEdition) {
  auto first = open(xc::Edition::kXcrypto);
  auto fifth = open(xc::Edition::kXcrypto5);
  ASSERT_TRUE(first && fifth);
  const std::string answer = "<Ackconsultaecferecibidos>1</Ackconsultaecferecibidos>"
                             "<Ackconsultacferecibidos>5</Ackconsultacferecibidos>";
  auto byFirst = record("wirra.dgiws", answer);
  auto byFifth = record("pelko.dgiws5", answer);
  xc::selectEdition(xc::Edition::kXcrypto5);  // the process's edition does not count
  EXPECT_EQ(xc::xDiaCFE(*first, "214563210012", 101, "2026-01-01", "2026-01-31"),
            "<Ackconsultaecferecibidos>1</Ackconsultaecferecibidos>");
  xc::selectEdition(xc::Edition::kXcrypto);
  EXPECT_EQ(xc::xDiaCFE(*fifth, "214563210012", 101, "2026-01-01", "2026-01-31"),
            "<Ackconsultacferecibidos>5</Ackconsultacferecibidos>");
  ASSERT_EQ(byFirst->size(), 1u);
  ASSERT_EQ(byFifth->size(), 1u);
  EXPECT_NE(byFirst->front().envelope.find("<dgi:Serie>A</dgi:Serie>"), std::string::npos);
  EXPECT_NE(byFifth->front().envelope.find("<dgi:Serie></dgi:Serie>"), std::string::npos);
  EXPECT_EQ(byFifth->front().envelope.find("mustUnderstand"), std::string::npos);
}

// Each query through a context posts what its process-wide form posts, with
// the same certificate and edition, and gives the same answer.
TEST_F(ContextCallTest, QueriesPostWhatTheirProcessWideFormsPost) {
  auto ctx = open(xc::Edition::kXcrypto);
  ASSERT_TRUE(ctx);
  xc::xCryptoUtils& c = *ctx;
  struct Case {
    std::string name;
    std::function<std::string()> process, context;
  } cases[] = {
      {"xRutMail", [] { return xc::xRutMail("214563210012"); }, [&] { return xc::xRutMail(c, "214563210012"); }},
      {"xRutFecha", [] { return std::to_string(xc::xRutFecha("214563210012").has_value()); },
       [&] { return std::to_string(xc::xRutFecha(c, "214563210012").has_value()); }},
      {"xStatCFE", [] { return xc::xStatCFE(101, "A", 7); }, [&] { return xc::xStatCFE(c, 101, "A", 7); }},
      {"xEnviosCFE", [] { return xc::xEnviosCFE(101, "A", 7); }, [&] { return xc::xEnviosCFE(c, 101, "A", 7); }},
      {"xStatRep", [] { return xc::xStatRep("2026-12-01", "1"); }, [&] { return xc::xStatRep(c, "2026-12-01", "1"); }},
      {"xRespRep", [] { return xc::xRespRep("R1"); }, [&] { return xc::xRespRep(c, "R1"); }},
      {"xDiaCFE", [] { return xc::xDiaCFE("214563210012", 101, "2026-01-01", "2026-01-31"); },
       [&] { return xc::xDiaCFE(c, "214563210012", 101, "2026-01-01", "2026-01-31"); }},
  };
  const std::string answer =
      "<Rucemisoresmail><MAIL>a@b.uy</MAIL><FECHA_INICIO>2013-05-20</FECHA_INICIO></Rucemisoresmail>"
      "<Ackconsultaestadocfe>e</Ackconsultaestadocfe><Ackconsultaenvioscfe>v</Ackconsultaenvioscfe>"
      "<Ackconsultaenviosreporte>r</Ackconsultaenviosreporte><Ackrepdiario>d</Ackrepdiario>"
      "<Ackconsultaecferecibidos>c</Ackconsultaecferecibidos>";
  for (const auto& q : cases) {
    auto calls = record("wirra.dgiws", answer);
    const std::string byProcess = q.process();
    const std::string byContext = q.context();
    EXPECT_FALSE(byProcess.empty() || byProcess == "0") << q.name;
    EXPECT_EQ(byContext, byProcess) << q.name;
    ASSERT_EQ(calls->size(), 2u) << q.name;
    EXPECT_EQ((*calls)[1].envelope, (*calls)[0].envelope) << q.name;
    EXPECT_EQ((*calls)[1].soapAction, (*calls)[0].soapAction) << q.name;
  }
}

TEST_F(ContextCallTest, ExpiredContextSendsNothingAndStaysOpen) {
  auto ctx = open(xc::Edition::kXcrypto);
  ASSERT_TRUE(ctx);
  auto calls = record("wirra.dgiws", "<xmlData>ok</xmlData>");
  {
    // An end of validity equal to the current timestamp counts as expired.
    xctest::FixedClock clock(pki.company.notAfter);
    EXPECT_EQ(xc::xcall(*ctx, "sobre", "<a>1</a>"), "");
    EXPECT_EQ(xc::xStatCFE(*ctx, 101, "A", 1), "");
    EXPECT_THAT(messages.boxes, ElementsAre("Este Certificado caduc\xF3 en " + ctx->_notafter(),
                                            "Este Certificado caduc\xF3 en " + ctx->_notafter()));
    EXPECT_TRUE(calls->empty());
  }
  EXPECT_TRUE(xc::_xCryptoPub);  // the process-wide context was never looked at
  EXPECT_EQ(xc::xcall(*ctx, "sobre", "<a>1</a>"), "<xmlData>ok</xmlData>");
}

// A context opened with an environment calls the endpoints of its settings
// and says a refused one, or a bridge that cannot be made, on its own
// message line.
TEST_F(ContextCallTest, MessagesOfACallGoToTheContextsEnvironment) {
  auto own = std::make_shared<std::vector<std::string>>();
  const xc::platform::EnvironmentPtr base =
      xc::platform::defaultEnvironment()->withMessageLineSink([own](std::string_view text) { own->emplace_back(text); });
  xc::platform::Settings refused = base->settings();
  refused.consultationUrl = "ftp://127.0.0.1/consultas";
  // A registry without the edition's bridge, taken from the default and put back.
  ASSERT_TRUE(xc::unregisterBridge("wirra.dgiws"));
  const auto noBridge = xc::platform::defaultEnvironment()->bridges();
  xc::resetBridges();
  struct Case {
    std::string name;
    xc::platform::EnvironmentPtr environment;
    std::string line;  // the beginning of the one line said
  } cases[] = {
      {"refused endpoint", base->withSettings(refused), "xcrypto: the consultation endpoint (XCRYPTO_CONSULTATION_URL)"},
      {"no bridge", base->withBridges(noBridge), std::string(xc::kBridgeMessage)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ctx = xc::xCrypOpen(c.environment, scratch.file("empresa.pem"), pki.company.password);
    ASSERT_TRUE(ctx);
    own->clear();
    messages.clear();
    EXPECT_EQ(xc::xStatCFE(*ctx, 101, "A", 9), "");
    ASSERT_EQ(own->size(), 1u);
    EXPECT_EQ(own->front().rfind(c.line, 0), 0u) << own->front();
    EXPECT_TRUE(messages.lines.empty());
    EXPECT_TRUE(dgi().requests().empty());
  }
}

TEST_F(ContextCallTest, PostsToTheLoopbackServer) {
  auto ctx = open(xc::Edition::kXcrypto5);
  ASSERT_TRUE(ctx);
  answer(soapResponse("<Ackconsultaestadocfe>AE</Ackconsultaestadocfe>"));
  EXPECT_EQ(xc::xStatCFE(*ctx, 101, "A", 9), "<Ackconsultaestadocfe>AE</Ackconsultaestadocfe>");
  ASSERT_EQ(dgi().requests().size(), 1u);
  EXPECT_EQ(dgi().requests()[0].path, kConsultationPath);
  EXPECT_EQ(dgi().requests()[0].body, xc::pki::latin1ToUtf8(ctx->SignSoap(xc::cfeFragment(101, "A", 9), "statcfe")));
}

}  // namespace
}  // namespace svctest

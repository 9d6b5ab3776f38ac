// Hostile servers: answers cut short, too long, badly encoded, HTML errors,
// redirects, silence, unknown hosts and bad TLS certificates. Each ends in
// the documented failure (an empty answer, or BridgeError reaching the
// caller of xcall) within the call's settings.
#include <gmock/gmock.h>

#include <ostream>

#include "services/dgi_call.h"
#include "services_fixture.h"

namespace svctest {
namespace {

using ::testing::HasSubstr;
using Kind = xctest::LoopbackServer::Kind;

constexpr std::string_view kQuery = "<dgi:Rucemisor>214563210012</dgi:Rucemisor><dgi:Tipocfe>111</dgi:Tipocfe>";

std::string statcfeAnswer(const std::string& inner) {
  return soapResponse("<WS_eFactura_Consultas.EFACCONSULTARESTADOCFEResponse xmlns=\"http://dgi.gub.uy\">" + inner +
                      "</WS_eFactura_Consultas.EFACCONSULTARESTADOCFEResponse>");
}

class HostileServerTest : public ServicesTest {
 protected:
  // transportError gives what the BridgeError of a statcfe query says, or
  // "(no error)" with the answer when none is raised.
  static std::string transportError() {
    try {
      return "(no error) " + xc::xcall("statcfe", kQuery);
    } catch (const xc::BridgeError& e) {
      return e.what();
    }
  }
};

// --- Answers that end in BridgeError ----------------------------------------

struct FailingCase {
  const char* name;
  xctest::CannedReply reply;
  std::uint64_t maxResponseBytes;  // 0: the default bound
  long timeoutSeconds;             // 0: the fixture's
  size_t fill = 0;                 // not 0: the body is this many bytes, made when the case runs
};

void PrintTo(const FailingCase& c, std::ostream* os) { *os << c.name; }

class HostileAnswer : public HostileServerTest, public ::testing::WithParamInterface<FailingCase> {};

TEST_P(HostileAnswer, RaisesBridgeError) {
  const FailingCase& c = GetParam();
  auto& s = xc::platform::settings();
  if (c.maxResponseBytes > 0) s.maxResponseBytes = c.maxResponseBytes;
  if (c.timeoutSeconds > 0) s.timeoutSeconds = c.timeoutSeconds;
  xctest::CannedReply reply = c.reply;
  if (c.fill > 0) reply.body.assign(c.fill, 'a');
  dgi().reply(std::move(reply));
  const std::string error = transportError();
  dgi().clear();  // wakes an answer still waiting
  EXPECT_THAT(error, Not(HasSubstr("(no error)")));
  EXPECT_THAT(error, HasSubstr(dgi().url(kConsultationPath)));
}

const std::string kLong = statcfeAnswer("<Ackconsultaestadocfe>" + std::string(100000, 'x') + "</Ackconsultaestadocfe>");

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileAnswer,
    ::testing::Values(
        FailingCase{"ClosesMidResponse", {.body = kLong, .closeAfterBytes = 5000}, 0, 0},
        FailingCase{"ClosesBeforeAnyByte", {.body = kLong, .closeAfterBytes = 0}, 0, 0},
        FailingCase{"FiftyMegabytesOverTheBound", {}, 1u << 20, 0, 50u << 20},
        FailingCase{"FiftyMegabytesChunkedOverTheBound", {.body = "", .chunked = true}, 1u << 20, 0, 50u << 20},
        FailingCase{"NeverAnswers", {.body = kLong, .delayMs = 600000}, 0, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Answers that are read, or give an empty answer -------------------------------

struct ReadCase {
  const char* name;
  xctest::CannedReply reply;
  std::string want;  // what xcall gives
  size_t fill = 0;   // not 0: the body is this many "<", made when the case runs
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class OddAnswer : public HostileServerTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(OddAnswer, GivesItsAnswerOrNone) {
  xctest::CannedReply reply = GetParam().reply;
  if (GetParam().fill > 0) reply.body.assign(GetParam().fill, '<');
  dgi().reply(std::move(reply));
  EXPECT_EQ(transportError(), "(no error) " + GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OddAnswer,
    ::testing::Values(
        // Bytes that are no UTF-8 in an answer declared UTF-8 (or declaring
        // nothing, which reads as UTF-8) become "?".
        ReadCase{"InvalidUtf8",
                 {200, "text/xml; charset=utf-8", statcfeAnswer("<Ackconsultaestadocfe>\xFF\xC3</Ackconsultaestadocfe>")},
                 "<Ackconsultaestadocfe>?" "?</Ackconsultaestadocfe>"},
        ReadCase{"UndeclaredCharset",
                 {200, "text/xml", statcfeAnswer("<Ackconsultaestadocfe>caf\xE9</Ackconsultaestadocfe>")},
                 "<Ackconsultaestadocfe>caf?</Ackconsultaestadocfe>"},
        // A declared charset that the bytes do not follow is taken at its word.
        ReadCase{"CharsetNotFollowed",
                 {200, "text/xml; charset=iso-8859-1",
                  statcfeAnswer("<Ackconsultaestadocfe>caf\xC3\xA9</Ackconsultaestadocfe>")},
                 "<Ackconsultaestadocfe>caf\xC3\xA9</Ackconsultaestadocfe>"},
        ReadCase{"Http500WithHtml",
                 {500, "text/html", "<html><body><h1>500 Internal Server Error</h1></body></html>"},
                 ""},
        ReadCase{"EmptyBody", {200, "text/xml", ""}, ""},
        ReadCase{"FiftyMegabytesWithinTheBound", {200, "text/xml", ""}, "", 50u << 20}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Redirects, unknown hosts, TLS ------------------------------------------------

TEST_F(HostileServerTest, RedirectIsNotFollowed) {
  static xctest::LoopbackServer elsewhere(Kind::kHttps);
  elsewhere.clear();
  elsewhere.reply({200, "text/xml; charset=utf-8",
                   statcfeAnswer("<Ackconsultaestadocfe>desviado</Ackconsultaestadocfe>")});
  dgi().reply({.status = 302, .contentType = "text/html", .body = "<a>moved</a>",
               .headers = {{"Location", elsewhere.url(kConsultationPath)}}});
  EXPECT_EQ(transportError(), "(no error) ");
  EXPECT_EQ(dgi().requests().size(), 1u);
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(HostileServerTest, UnknownHostRaisesBridgeError) {
  xc::platform::settings().consultationUrl = "https://dgi.invalid/efactura/ws_consultas";
  EXPECT_THAT(transportError(), HasSubstr("https://dgi.invalid/efactura/ws_consultas"));
}

struct TlsCase {
  const char* name;
  Kind kind;
};

void PrintTo(const TlsCase& c, std::ostream* os) { *os << c.name; }

class BadCertificate : public HostileServerTest, public ::testing::WithParamInterface<TlsCase> {};

TEST_P(BadCertificate, RaisesBridgeErrorAndSendsNothing) {
  xctest::LoopbackServer server(GetParam().kind);
  server.reply({200, "text/xml; charset=utf-8", statcfeAnswer("<Ackconsultaestadocfe>AE</Ackconsultaestadocfe>")});
  xc::platform::settings().consultationUrl = server.url(kConsultationPath);
  const std::string error = transportError();
  EXPECT_THAT(error, Not(HasSubstr("(no error)")));
  EXPECT_THAT(error, HasSubstr(server.url(kConsultationPath)));
  EXPECT_TRUE(server.requests().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, BadCertificate,
                         ::testing::Values(TlsCase{"Expired", Kind::kHttpsExpired},
                                           TlsCase{"WrongHost", Kind::kHttpsWrongHost},
                                           TlsCase{"Untrusted", Kind::kHttpsUntrusted}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace svctest

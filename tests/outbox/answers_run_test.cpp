// The outbox takes DGI's answers only for what it sent, against a loopback
// DGI that gives chosen answers: a genuine DGI-signed acknowledgement of
// another envelope (another issuer, number, count, IDReceptor, CFE) leaves
// the CFEs' states as they were, and an ACKCFE_Det without its series is
// matched by its Nro_ordinal.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <regex>

#include "capture.h"
#include "xcrypto.h"
#include "dgi_answers.h"
#include "environment_guard.h"
#include "loopback_server.h"
#include "outbox/intake.h"
#include "outbox/status.h"
#include "outbox/worker.h"
#include "outbox_fixture.h"
#include "pki/elements.h"
#include "signing/context.h"
#include "test_pki.h"

namespace {

using namespace xc::outbox;

const std::string kRuc = "214563210012";
const std::string kToken = "c2VjcmV0by1kZS1wcnVlYmE=";

// What the loopback DGI answers: each function is given the Idemisor of the
// envelope posted last and gives the answer element (empty: an empty answer).
struct Script {
  std::function<std::string(const std::string& idemisor)> sobre, estado;
  // Given the CFE number of the query, not the Idemisor. Left unset, answer() says NE for the CFE
  // asked about.
  std::function<std::string(const std::string& nro)> statcfe;
};

// countElements stands between IDReceptor and Tmst because the two answers differ there: an
// ACKSobre carries CantidadCFE, an ACKCFE carries CantenSobre and CantResponden. The values that
// the outbox compares with its request are parameters, so that a test can make one of them wrong.
std::string caratula(const std::string& ruc, const std::string& idemisor, const std::string& idReceptor,
                     const std::string& countElements) {
  const std::string now = isoTime(Clock::now());
  return "<Caratula><RUCReceptor>214844360018</RUCReceptor><RUCEmisor>" + ruc +
         "</RUCEmisor><IDRespuesta>901</IDRespuesta><NomArch>Sob_" + ruc + "_" + idemisor +
         ".xml</NomArch><FecHRecibido>" + now + "</FecHRecibido><IDEmisor>" + idemisor + "</IDEmisor><IDReceptor>" +
         idReceptor + "</IDReceptor>" + countElements + "<Tmst>" + now + "</Tmst></Caratula>";
}

// ackSobre gives an ACKSobre AS, to be asked about from now, unsigned.
std::string ackSobre(const std::string& ruc, const std::string& idemisor, const std::string& idReceptor, int count) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ACKSobre xmlns=\"http://cfe.dgi.gub.uy\" version=\"1.0\">" +
         caratula(ruc, idemisor, idReceptor, "<CantidadCFE>" + std::to_string(count) + "</CantidadCFE>") +
         "<Detalle><Estado>AS</Estado><ParamConsulta><Token>" + kToken + "</Token><Fechahora>" +
         isoTime(Clock::now()) + "</Fechahora></ParamConsulta></Detalle>" + xctest::kAnswerSignatureTemplate +
         "</ACKSobre>";
}

// count goes into both CantenSobre and CantResponden, so the answer claims to cover the whole
// envelope; the number of ACKCFE_Det in details is the caller's to match.
std::string ackCfe(const std::string& ruc, const std::string& idemisor, const std::string& idReceptor, int count,
                   const std::string& details) {
  const std::string n = std::to_string(count);
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ACKCFE xmlns=\"http://cfe.dgi.gub.uy\" version=\"1.0\">" +
         caratula(ruc, idemisor, idReceptor, "<CantenSobre>" + n + "</CantenSobre><CantResponden>" + n +
                                                 "</CantResponden>") +
         details + xctest::kAnswerSignatureTemplate + "</ACKCFE>";
}

// fields is free, so that a test can leave out type, series or number: det(1, "", "AE") names its
// CFE by the Nro_ordinal alone.
std::string det(int ordinal, const std::string& fields, const std::string& estado, const std::string& motivos = "") {
  return "<ACKCFE_Det><Nro_ordinal>" + std::to_string(ordinal) + "</Nro_ordinal>" + fields + "<Estado>" + estado +
         "</Estado>" + motivos + "</ACKCFE_Det>";
}
std::string ticket(int nro) { return "<TipoCFE>101</TipoCFE><Serie>A</Serie><NroCFE>" + std::to_string(nro) + "</NroCFE>"; }

const std::string kE05 =
    "<MotivosRechazoCF><Motivo>E05</Motivo><Glosa>No cumple validaciones de formato comprobantes</Glosa>"
    "</MotivosRechazoCF>";

// Has no signature template, as this answer is never signed. NE comes with a Glosa in place of the
// IDReceptor that the other states have.
std::string statcfe(const std::string& nro, const std::string& estado) {
  return "<Ackconsultaestadocfe><RUCEmisor>" + kRuc + "</RUCEmisor><TipoCFE>101</TipoCFE><Serie>A</Serie><Nro>" + nro +
         "</Nro><Estado>" + estado + "</Estado>" +
         (estado == "NE" ? "<Glosa>CFE no recibido</Glosa>" : "<IDReceptor>13</IDReceptor>") +
         "</Ackconsultaestadocfe>";
}

// reception gives DGI's SOAP response to a reception action carrying the
// answer as the text of xmlData, escaped as DGI's service escapes it.
std::string reception(const std::string& answer) {
  std::string escaped;
  // Text inside an element may keep its closing brackets, so the opening bracket and the ampersand
  // are the ones replaced; the answer then arrives as one string and not as child elements.
  for (char c : answer) escaped += c == '<' ? std::string("&lt;") : c == '&' ? std::string("&amp;") : std::string(1, c);
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><SOAP-ENV:Envelope "
         "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>"
         "<WS_eFactura.EFACRECEPCIONSOBREResponse xmlns=\"http://dgi.gub.uy\"><Dataout><xmlData>" +
         escaped + "</xmlData></Dataout></WS_eFactura.EFACRECEPCIONSOBREResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

class OutboxAnswersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    xc::decpki();
    server.respond([this](const xctest::ReceivedRequest& r) { return answer(r); });
    const std::pair<const char*, std::string> env[] = {
        {"XCRYPTO_PRODUCTION_URL", server.url("/efactura/ws_efactura")},
        {"XCRYPTO_CONSULTATION_URL", server.url("/efactura/ws_consultas")},
        {"XCRYPTO_TIMEOUT", "2"},
        {"XCRYPTO_CONNECT_TIMEOUT", "1"},
    };
    // Set before fresh(), which builds the settings from the variables.
    for (const auto& [name, value] : env) variables.emplace_back(name, value);
    fresh("outbox");
  }

  // The variables set again and again go back in the reverse order.
  void TearDown() override {
    // The store and the settings go before the variables they were made from. Popping from the
    // back undoes XCRYPTO_STORE step by step: after fresh("outbox") and fresh("case1"), the guard
    // of case1 goes first.
    store.reset();
    environment.reset();
    while (!variables.empty()) variables.pop_back();
  }

  // fresh opens a new store of that name, with DGI's certificate set or not.
  void fresh(const std::string& name, bool dgiCertificate = true) {
    // The order matters: the old store is closed, the variables are set, the settings are read
    // from them, and then the store is opened at their URL. Another name is another file, so
    // envelope numbers start at 1 again, which the tests count on when they ask for attemptsOf(1).
    store.reset();
    variables.emplace_back("XCRYPTO_STORE", "sqlite:" + scratch.file(name + ".db"));
    variables.emplace_back("XCRYPTO_DGI_CERT", dgiCertificate ? pki.dgi.pem : std::string());
    environment.reset();
    environment.emplace(xctest::settingsFromVariables());
    std::string why;
    store = openStore(storeUrl(), &why);
    ASSERT_TRUE(store) << why;
  }

  // Tells requests apart by their SOAP action and counts them in asked. What is neither a
  // reception nor an estado query is answered as a statcfe query. It runs on the server's thread
  // and holds the lock throughout.
  xctest::CannedReply answer(const xctest::ReceivedRequest& r) {
    std::lock_guard lock(mutex);
    const std::string action = r.header("soapaction");
    xctest::CannedReply reply;
    std::string element;
    if (action.find("EFACRECEPCIONSOBRE") != std::string::npos) {
      std::smatch m;
      // The envelope may travel as escaped text, so the tag's closing bracket is matched both
      // escaped and plain. The number is kept in the member because the estado answer, which comes
      // in a later request, is made from it.
      if (std::regex_search(r.body, m, std::regex("Idemisor(?:&gt;|>)([0-9]+)"))) idemisor = m[1];
      ++asked["sobre"];
      element = script.sobre ? script.sobre(idemisor) : "";
      reply.body = reception(element);
      return reply;
    }
    if (action.find("EFACCONSULTARESTADOENVIO") != std::string::npos) {
      ++asked["estado"];
      reply.body = reception(script.estado ? script.estado(idemisor) : "");
      return reply;
    }
    ++asked["statcfe"];
    std::smatch m;
    const std::string nro = std::regex_search(r.body, m, std::regex("Nro(?:&gt;|>)([0-9]+)")) ? std::string(m[1]) : "";
    element = script.statcfe ? script.statcfe(nro) : statcfe(nro, "NE");
    reply.body = "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
                 "<Response xmlns=\"http://dgi.gub.uy\">" + element + "</Response></s:Body></s:Envelope>";
    return reply;
  }

  // addTickets keeps e-Tickets 101 A from..to of the company, signed now.
  void addTickets(IssuerContexts& contexts, int from, int to) {
    const std::string doc = xctest::signedTickets(pki.company.pem, pki.company.password, from, to, kRuc);
    ASSERT_FALSE(doc.empty());
    ASSERT_TRUE(addDocuments(*store, contexts, {{"lote.xml", doc}}).ok());
  }

  RunSummary run(IssuerContexts& contexts, RunMode mode) {
    RunOptions o;
    o.mode = mode;
    o.storeUrl = storeUrl();
    // More than the two or three CFEs that a test adds, so they go out together in one envelope.
    o.settings.envelopeCfes = 5;
    o.settings.backoffSeconds = 0.05;
    o.settings.backoffMaxSeconds = 0.3;
    o.settings.resolveSeconds = 1.0;
    o.settings.pollSeconds = 0.05;
    o.settings.leaseSeconds = 20;
    o.note = [this](const std::string& line) { notes.push_back(line); };
    return runOutbox(o, contexts);
  }

  // Sums over the rows, as a state may come in more than one. The tests compare the whole map,
  // which also shows that no CFE is in some other state.
  std::map<std::string, size_t> cfeCounts() {
    std::string why;
    auto s = store->status("", 100, &why);
    EXPECT_TRUE(s) << why;
    std::map<std::string, size_t> out;
    if (s)
      for (const auto& c : s->cfeCounts) out[c.state] += c.count;
    return out;
  }

  // The newline after each attempt lets an expected text that ends in one fix where the line ends.
  std::string attemptsOf(std::uint64_t idemisor) {
    std::string out;
    for (const std::string& line : store->attempts(kRuc, idemisor)) out += line + "\n";
    return out;
  }

  // byDgi gives the answer signed with the test DGI key, as DGI's service
  // carries it in xmlData: without its XML declaration.
  static std::string byDgi(const std::string& xml) {
    // Canonical XML leaves out the declaration, so cutting it off after signing does not disturb
    // the signature. The function is static, so the scripts can call it without capturing the
    // fixture.
    std::string out = xctest::signWithXmlsec(xml, xctest::TestPki::get().dgi.keyPem, xctest::TestPki::get().dgi.pem);
    if (out.starts_with("<?xml")) out.erase(0, out.find("?>") + 2);
    return out;
  }

  const xctest::TestPki& pki = xctest::TestPki::get();
  xctest::ScratchDir scratch;
  xctest::LoopbackServer server{xctest::LoopbackServer::Kind::kHttp};
  std::mutex mutex;  // what the server's thread reads and writes
  Script script;
  std::string idemisor;
  std::map<std::string, int> asked;
  // A deque, so that adding a guard never moves those already there.
  std::deque<xctest::VariableGuard> variables;
  std::optional<xctest::EnvironmentGuard> environment;
  std::vector<std::string> notes;
  std::unique_ptr<Store> store;
};

// A genuine acknowledgement, signed by DGI, of another envelope: refused by
// the sobre step or the estado step, the CFEs left as they were (DGI holds
// none of them: its statcfe says NE).
TEST_F(OutboxAnswersTest, AGenuineAcknowledgementOfAnotherEnvelopeIsNotTaken) {
  // Both say accepted, so an answer wrongly taken would show as accepted CFEs in the counts.
  const std::string bothAccepted = det(1, ticket(1), "AE") + det(2, ticket(2), "AE");
  // Makes a script function from the fields to falsify: with idemisorAdded 6, the envelope posted
  // as 1 is acknowledged as 7. The inner function copies the three values, as it outlives this
  // call.
  const auto sobreOf = [](std::string ruc, int idemisorAdded, int count) {
    return [=](const std::string& idemisor) {
      return byDgi(ackSobre(ruc, std::to_string(std::stoi(idemisor) + idemisorAdded), "13", count));
    };
  };
  // Right in all points, so the run goes on to the estado step, where the last three rows give
  // their wrong answer.
  const auto genuineSobre = sobreOf(kRuc, 0, 2);
  // The expected attempts name the field that differs, with both values. Those of the sobre step
  // stop at a bracket, as more text follows; those of the estado step run to the end of the line.
  const struct Case {
    std::string name;
    Script script;
    std::string attempt;  // what the store's attempts say
  } cases[] = {
      {"the ACKSobre of another issuer",
       {sobreOf("217777770013", 0, 2), {}, {}},
       " sobre not the answer to this request: its RUCEmisor is 217777770013, the request's 214563210012 ("},
      {"the ACKSobre of another envelope number",
       {sobreOf(kRuc, 6, 2), {}, {}},
       " sobre not the answer to this request: its IDEmisor is 7, the request's 1 ("},
      {"the ACKSobre of an envelope of another count",
       {sobreOf(kRuc, 0, 3), {}, {}},
       " sobre not the answer to this request: its CantidadCFE is 3, the request's 2 ("},
      {"the ACKCFE of another IDReceptor",
       {genuineSobre, [&](const std::string& i) { return byDgi(ackCfe(kRuc, i, "9", 2, bothAccepted)); }, {}},
       " estado not the answer to this request: its IDReceptor is 9, the request's 13\n"},
      {"the ACKCFE of another issuer",
       {genuineSobre, [&](const std::string& i) { return byDgi(ackCfe("217777770013", i, "13", 2, bothAccepted)); },
        {}},
       " estado not the answer to this request: its RUCEmisor is 217777770013, the request's 214563210012\n"},
      {"the ACKCFE of another CFE",
       {genuineSobre,
        [&](const std::string& i) {
          // Place 2 holds number 7 where the envelope has number 2; type and series agree, so the
          // number alone must give it away.
          return byDgi(ackCfe(kRuc, i, "13", 2, det(1, ticket(1), "AE") + det(2, ticket(7), "AE")));
        },
        {}},
       " estado not the answer to this request: its ACKCFE_Det 2 (101 A 7) is not the envelope's CFE 2 (101 A 2)\n"},
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh("case" + std::to_string(++k));
    {
      // The block releases the lock before run(): held longer, it would keep answer() waiting and
      // the loopback DGI would not reply.
      std::lock_guard lock(mutex);
      script = c.script;
      asked.clear();
    }
    IssuerContexts contexts(std::shared_ptr<xc::xCryptoUtils>(xc::xCrypOpen(pki.company.pem, pki.company.password)));
    addTickets(contexts, 1, 2);
    const RunSummary summary = run(contexts, RunMode::kOnce);
    // A refused answer is not a failed run: the summary stays ok, and the refusal is found in the
    // attempts.
    EXPECT_TRUE(summary.ok()) << summary.why;
    EXPECT_EQ(cfeCounts(), (std::map<std::string, size_t>{{"enveloped", 2}}));
    EXPECT_NE(attemptsOf(1).find(c.attempt), std::string::npos) << attemptsOf(1);
  }
}

// DGI's schema leaves TipoCFE, Serie and NroCFE out of an ACKCFE_Det at
// will: each is the envelope's CFE of its Nro_ordinal, and a rejection's
// reason is recorded.
TEST_F(OutboxAnswersTest, CfesAnsweredWithoutTheirSeriesAreMatchedByTheirPlace) {
  {
    std::lock_guard lock(mutex);
    script.sobre = [](const std::string& i) { return byDgi(ackSobre(kRuc, i, "13", 3)); };
    script.estado = [](const std::string& i) {
      // The details come in the order 2, 1, 3, with a number alone, with nothing, and with type
      // and number. Neither the order nor the fields present may decide: place 2 is A 2, rejected
      // with E05, and places 1 and 3 are accepted.
      return byDgi(ackCfe(kRuc, i, "13", 3,
                          det(2, "<NroCFE>2</NroCFE>", "BE", kE05) + det(1, "", "AE") +
                              det(3, "<TipoCFE>101</TipoCFE><NroCFE>3</NroCFE>", "AE")));
    };
  }
  IssuerContexts contexts(std::shared_ptr<xc::xCryptoUtils>(xc::xCrypOpen(pki.company.pem, pki.company.password)));
  addTickets(contexts, 1, 3);
  const RunSummary summary = run(contexts, RunMode::kOnce);
  EXPECT_TRUE(summary.ok()) << summary.why;
  EXPECT_EQ(cfeCounts(), (std::map<std::string, size_t>{{"accepted", 2}, {"rejected", 1}}));
  std::string why;
  auto status = store->status("", 10, &why);
  ASSERT_TRUE(status) << why;
  // The status lists the rejected CFE by itself; the two accepted ones appear in the counts alone.
  ASSERT_EQ(status->cfes.size(), 1u);
  EXPECT_EQ(status->cfes[0].nro, 2u);
  EXPECT_EQ(status->cfes[0].dgiState, "BE");
  ASSERT_EQ(status->cfes[0].reasons.size(), 1u);
  EXPECT_EQ(status->cfes[0].reasons[0].code, "E05");
  EXPECT_EQ(asked["estado"], 1);
}

// With DGI's certificate configured, an unsigned ACKSobre is refused and the
// delivery asked about with statcfe, whose answer is never signed: its AE
// says DGI holds the CFEs, not that they are accepted (unconfirmed). Without
// it, the same answers are taken, and the run says they are not checked.
TEST_F(OutboxAnswersTest, OnlyDgisSignedWordMakesACfeAcceptedOnceItsCertificateIsSet) {
  // Both rows get the same unsigned answers and the same AE from statcfe; the certificate is the
  // one difference, and it decides between unconfirmed and accepted.
  const struct Case {
    std::string name;
    bool dgiCertificate;
    std::string state, attempt;
    bool uncheckedNote;
    std::string_view basis;  // what each CFE's state rests on, as its history says
  } cases[] = {
      {"DGI's certificate set", true, "unconfirmed",
       " statcfe final: 2 CFEs held by DGI, as its unsigned query says: unconfirmed, not DGI's signed word\n", false,
       kBasisStatcfe},
      {"no DGI certificate", false, "accepted", " sobre AS: AS IDReceptor 13 ", true, kBasisUncheckedAck},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first two letters name the store, DG and no, which keeps the blank and the apostrophe of
    // the full text out of the file name.
    fresh(c.name.substr(0, 2), c.dgiCertificate);
    {
      std::lock_guard lock(mutex);
      script.sobre = [](const std::string& i) {
        std::string unsignedAck = ackSobre(kRuc, i, "13", 2);
        // Cuts the template's length from the first Signature tag on, so the template has to begin
        // with that tag.
        unsignedAck.erase(unsignedAck.find("<Signature"), std::string(xctest::kAnswerSignatureTemplate).size());
        // The 3 covers the two characters that end the declaration and the newline that ackSobre()
        // writes after it.
        return unsignedAck.substr(unsignedAck.find("?>") + 3);
      };
      // Matters in the row without a certificate, where the unsigned ACKSobre is taken and the run
      // goes on to ask for the ACKCFE.
      script.estado = [](const std::string& i) {
        std::string unsignedAck = ackCfe(kRuc, i, "13", 2, det(1, ticket(1), "AE") + det(2, ticket(2), "AE"));
        unsignedAck.erase(unsignedAck.find("<Signature"), std::string(xctest::kAnswerSignatureTemplate).size());
        return unsignedAck.substr(unsignedAck.find("?>") + 3);
      };
      script.statcfe = [](const std::string& nro) { return statcfe(nro, "AE"); };
    }
    notes.clear();
    IssuerContexts contexts(std::shared_ptr<xc::xCryptoUtils>(xc::xCrypOpen(pki.company.pem, pki.company.password)));
    addTickets(contexts, 1, 2);
    // Runs until idle, as the first row still has to query statcfe after its ACKSobre is refused.
    const RunSummary summary = run(contexts, RunMode::kUntilIdle);
    EXPECT_TRUE(summary.ok()) << summary.why;
    EXPECT_EQ(cfeCounts(), (std::map<std::string, size_t>{{c.state, 2}}));
    EXPECT_NE(attemptsOf(1).find(c.attempt), std::string::npos) << attemptsOf(1);
    const bool noted = std::find_if(notes.begin(), notes.end(), [](const std::string& n) {
                         return n.find("DGI's certificate is not configured (XCRYPTO_DGI_CERT)") == 0;
                       }) != notes.end();
    EXPECT_EQ(noted, c.uncheckedNote);
    std::string why;
    const auto data = store->status("", 10, &why);
    ASSERT_TRUE(data) << why;
    StatusOptions o;
    // The caller tells the two status texts whether answers were checked, so this has to agree
    // with the setting that fresh() made.
    o.answersChecked = c.dgiCertificate;
    // Compared both ways: the warning must stand in the row without a certificate and be absent
    // from the other.
    EXPECT_EQ(statusText(*data, o, isoTime(Clock::now())).find(kUncheckedAnswers) != std::string::npos,
              !c.dgiCertificate);
    EXPECT_NE(statusJson(*data, o, isoTime(Clock::now()))
                  .find(c.dgiCertificate ? "\"dgi_answers_checked\":true" : "\"dgi_answers_checked\":false"),
              std::string::npos);
    const auto history = store->cfeHistory("", 101, "A", 1, &why);
    ASSERT_TRUE(history && history->size() == 1) << why;
    EXPECT_EQ(history->front().basis, c.basis);
    // The printed history must give the same basis as the record, at the end of its line.
    EXPECT_NE(historyText({}, *history).find(" DGI's last word recorded, on " + std::string(c.basis) + "\n"),
              std::string::npos)
        << historyText({}, *history);
  }
}

}  // namespace

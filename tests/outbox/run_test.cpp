// The outbox's run loop end to end against xcrypto-dgi, which fails, slows,
// cuts, goes down and rejects on purpose: every CFE reaches DGI's answer, DGI
// receives each once (its own envios query counts them), failures are put
// off and recorded, and an issuer that cannot be worked never stalls another.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <optional>
#include <thread>

#include "capture.h"
#include "environment_guard.h"
#include <signal.h>

#include "simulator/raw_http.h"
#include "outbox/intake.h"
#include "outbox/status.h"
#include "outbox/worker.h"
#include "outbox_fixture.h"
#include "pki/convert.h"
#include "pki/elements.h"
#include "platform/settings.h"
#include "services/queries.h"
#include "signing/context.h"
#include "simulator/dgi_process.h"
#include "test_pki.h"

namespace {

using namespace xc::outbox;

class OutboxRunTest : public ::testing::Test {
 protected:
  void SetUp() override { start({}); }
  // start starts xcrypto-dgi with these options (its faults), its log in
  // `log`, keeping what it receives across restarts.
  void start(std::vector<std::string> extra, const std::string& log = "dgi.log") {
    xc::decpki();
    std::vector<std::string> args = {"--http", "--store", scratch.file("dgi")};
    args.insert(args.end(), extra.begin(), extra.end());
    dgiLog = scratch.file(log);
    dgi = std::make_unique<xctest::DgiProcess>(args, xctest::DgiProcessOptions{-1, dgiLog});
    ASSERT_FALSE(dgi->base.empty());
    const std::pair<const char*, std::string> env[] = {
        {"XCRYPTO_PRODUCTION_URL", dgi->base + "/efactura/ws_efactura"},
        {"XCRYPTO_CONSULTATION_URL", dgi->base + "/efactura/ws_consultas"},
        {"XCRYPTO_TIMEOUT", "1"},
        {"XCRYPTO_CONNECT_TIMEOUT", "1"},
        {"XCRYPTO_STORE", "sqlite:" + scratch.file("outbox.db")},
    };
    for (const auto& [name, value] : env) variables.emplace_back(name, value);
    environment.emplace(xctest::settingsFromVariables());
    context = xc::xCrypOpen(pki.company.pem, pki.company.password);
    ASSERT_TRUE(context);
    std::string why;
    store = openStore(storeUrl(), &why);
    ASSERT_TRUE(store) << why;
  }
  void TearDown() override {
    if (dgi) dgi->stop();
  }

  static RunSettings quick() {
    RunSettings s;
    s.envelopeCfes = 5;
    s.backoffSeconds = 0.05;
    s.backoffMaxSeconds = 0.3;
    s.resolveSeconds = 1.0;
    s.pollSeconds = 0.05;
    s.leaseSeconds = 20;
    return s;
  }

  // add keeps CFEs from..to of the company, signed now, through `contexts`.
  IntakeResult add(IssuerContexts& contexts, int from, int to, const xctest::TestCert& cert, const std::string& ruc) {
    const std::string doc = xctest::signedTickets(cert.pem, cert.password, from, to, ruc);
    EXPECT_FALSE(doc.empty());
    return addDocuments(*store, contexts, {{"lote.xml", doc}});
  }

  // run works the store (storeAddress, else XCRYPTO_STORE's); a run that
  // has not ended after a minute is stopped (timedOut), so that a test of
  // one that would never end fails rather than hangs.
  RunSummary run(IssuerContexts& contexts, RunMode mode = RunMode::kUntilIdle, int jobs = 1) {
    RunOptions o;
    o.mode = mode;
    o.jobs = jobs;
    o.storeUrl = storeAddress.empty() ? storeUrl() : storeAddress;
    o.settings = quick();
    o.note = [this](const std::string& line) { notes.push_back(line); };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    timedOut = false;
    o.stopRequested = [this, deadline] { return timedOut = timedOut || std::chrono::steady_clock::now() > deadline; };
    return runOutbox(o, contexts);
  }

  // receptions gives how many envelopes DGI has that carried the CFE.
  int receptions(xc::xCryptoUtils& ctx, int nro) {
    const std::string answer = xc::xEnviosCFE(ctx, 101, "A", nro);
    const std::string count = xc::getvalue(xc::gettoken(answer, "CantEnvios", 1));
    return count.empty() ? -1 : std::stoi(count);
  }

  std::map<std::string, size_t> cfeCounts(const std::string& ruc = "") {
    std::string why;
    auto s = store->status(ruc, 100, &why);
    EXPECT_TRUE(s) << why;
    std::map<std::string, size_t> out;
    if (s)
      for (const auto& c : s->cfeCounts) out[c.state] += c.count;
    return out;
  }

  // sobresProcessed gives how many sobre requests DGI's log shows processed
  // (answered or cut), not failed unprocessed.
  size_t sobresProcessed() {
    const std::string log = xc::readstringfromfile(dgiLog);
    size_t n = 0;
    for (size_t at = log.find(" sobre 200 "); at != std::string::npos; at = log.find(" sobre 200 ", at + 1)) ++n;
    return n;
  }

  std::string attemptsOf(std::uint64_t idemisor, const std::string& ruc = "214563210012") {
    std::string out;
    for (const std::string& line : store->attempts(ruc, idemisor)) out += line + "\n";
    return out;
  }

  const xctest::TestPki& pki = xctest::TestPki::get();
  xctest::ScratchDir scratch;
  std::deque<xctest::VariableGuard> variables;  // for the tool's processes too; put back after the settings
  std::optional<xctest::EnvironmentGuard> environment;
  std::unique_ptr<xctest::DgiProcess> dgi;
  std::string dgiLog;
  std::vector<std::string> notes;  // the run's lines of steps put off
  std::string storeAddress;        // the store run() works; empty: XCRYPTO_STORE's
  bool timedOut = false;           // the last run was stopped after a minute
  std::unique_ptr<xc::xCryptoUtils> context;
  std::unique_ptr<Store> store;
};

TEST_F(OutboxRunTest, EveryCfeIsSentAskedAndAnsweredOnce) {
  IssuerContexts contexts(std::shared_ptr<xc::xCryptoUtils>(xc::xCrypOpen(pki.company.pem, pki.company.password)));
  const IntakeResult added = add(contexts, 1, 12, pki.company, "214563210012");
  ASSERT_TRUE(added.ok());
  EXPECT_EQ(added.added, 12u);
  const RunSummary summary = run(contexts);
  EXPECT_TRUE(summary.ok()) << summary.why;
  EXPECT_EQ(summary.progress.built, 3u);  // 5 + 5 + 2
  EXPECT_EQ(summary.progress.posted, 3u);
  EXPECT_EQ(summary.progress.finals, 12u);
  EXPECT_EQ(cfeCounts(), (std::map<std::string, size_t>{{"accepted", 12}}));
  for (int n = 1; n <= 12; ++n) EXPECT_EQ(receptions(*context, n), 1) << n;
  const std::string attempts = attemptsOf(2);
  EXPECT_NE(attempts.find(" sobre posting: Idemisor 2\n"), std::string::npos) << attempts;
  EXPECT_NE(attempts.find(" sobre AS: AS IDReceptor "), std::string::npos) << attempts;
  EXPECT_NE(attempts.find(" estado ACKCFE: "), std::string::npos) << attempts;
  // Nothing is left to do: another run does nothing.
  const RunSummary again = run(contexts, RunMode::kOnce);
  EXPECT_EQ(again.progress.posted + again.progress.asked, 0u);
}

// A transport fault of one request: put off and tried again, or, when the
// request may have arrived, resolved by asking DGI; never sent twice. A cut
// on a connection kept alive is posted again by the transport on a fresh
// one: the cuts take two requests, so that the outbox sees one.
TEST_F(OutboxRunTest, TransportFaultsArePutOffAndNothingIsSentTwice) {
  const struct Case {
    std::string name;
    std::vector<std::string> faults;  // xcrypto-dgi's
    std::string attempt;              // what the store's attempts say
    size_t sobres;                    // posts DGI processed
  } cases[] = {
      {"sobre 503", {"--http-503", "sobre:1-2"}, " sobre HTTP 503: DGI answered HTTP 503", 1},
      {"sobre 500", {"--http-500", "sobre:1"}, " sobre HTTP 500: DGI answered HTTP 500 with the SOAP fault", 1},
      {"sobre cut", {"--cut", "sobre:1-2"}, " sobre transport: ", 1},
      {"sobre slow", {"--slow", "sobre:1", "--slow-by", "1300ms"}, " sobre transport: no answer within XCRYPTO_TIMEOUT",
       1},
      {"estado 503", {"--http-503", "estado:1-2"}, " estado no answer: DGI answered HTTP 503", 1},
      {"estado cut", {"--cut", "estado:1-2"}, " estado transport: ", 1},
  };
  int first = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    start(c.faults, "dgi-" + std::to_string(first) + ".log");
    IssuerContexts contexts(std::shared_ptr<xc::xCryptoUtils>(xc::xCrypOpen(pki.company.pem, pki.company.password)));
    ASSERT_TRUE(add(contexts, first, first + 2, pki.company, "214563210012").ok());
    const RunSummary summary = run(contexts);
    EXPECT_TRUE(summary.ok()) << summary.why;
    for (int n = first; n <= first + 2; ++n) EXPECT_EQ(receptions(*context, n), 1) << n;
    EXPECT_EQ(sobresProcessed(), c.sobres);
    std::string attempts;
    for (std::uint64_t idemisor = 1; idemisor <= 10; ++idemisor) attempts += attemptsOf(idemisor);
    EXPECT_NE(attempts.find(c.attempt), std::string::npos) << attempts;
    first += 3;
  }
  EXPECT_EQ(cfeCounts(), (std::map<std::string, size_t>{{"accepted", std::size(cases) * 3}}));
}

TEST_F(OutboxRunTest, AnOutageIsWaitedOut) {
  TearDown();
  start({"--down-on-signal", "800ms"});
  IssuerContexts contexts(std::shared_ptr<xc::xCryptoUtils>(xc::xCrypOpen(pki.company.pem, pki.company.password)));
  ASSERT_TRUE(add(contexts, 1, 4, pki.company, "214563210012").ok());
  // DGI goes down, and the run begins once connections are refused.
  ASSERT_EQ(::kill(dgi->pid(), SIGUSR1), 0);
  bool refused = false;
  for (int i = 0; i < 400 && !refused; ++i) {
    refused = !xctest::RawConnection(dgi->port).connected();
    if (!refused) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(refused);
  const RunSummary summary = run(contexts);
  EXPECT_TRUE(summary.ok()) << summary.why;
  EXPECT_GT(summary.progress.retries, 0u);
  EXPECT_EQ(cfeCounts(), (std::map<std::string, size_t>{{"accepted", 4}}));
  EXPECT_NE(attemptsOf(1).find(" sobre transport: "), std::string::npos) << attemptsOf(1);
  for (int n = 1; n <= 4; ++n) EXPECT_EQ(receptions(*context, n), 1) << n;
  // The run begins by saying that DGI's answers are not checked (no
  // XCRYPTO_DGI_CERT here); then each retry is told, with its delay.
  ASSERT_FALSE(notes.empty());
  EXPECT_EQ(notes[0].rfind("DGI's certificate is not configured (XCRYPTO_DGI_CERT): ", 0), 0u) << notes[0];
  notes.erase(notes.begin());
  ASSERT_FALSE(notes.empty());
  EXPECT_EQ(notes[0].rfind("214563210012 envelope 1: sobre transport: ", 0), 0u) << notes[0];
  EXPECT_NE(notes[0].find("; tried again in "), std::string::npos) << notes[0];
  EXPECT_TRUE(notes[0].ends_with(" s (failure 1)")) << notes[0];
}

// CFEs DGI rejects (BE) wait for the user, to be annulled, with DGI's reasons.
TEST_F(OutboxRunTest, RejectedCfesWaitForTheUserWithDgisReasons) {
  TearDown();
  start({"--reject-cfes", "2-3=E06"});
  IssuerContexts contexts(std::shared_ptr<xc::xCryptoUtils>(xc::xCrypOpen(pki.company.pem, pki.company.password)));
  ASSERT_TRUE(add(contexts, 1, 4, pki.company, "214563210012").ok());
  const RunSummary summary = run(contexts);
  EXPECT_TRUE(summary.ok()) << summary.why;
  EXPECT_EQ(cfeCounts(), (std::map<std::string, size_t>{{"accepted", 2}, {"rejected", 2}}));
  std::string why;
  auto status = store->status("", 10, &why);
  ASSERT_TRUE(status) << why;
  EXPECT_EQ(status->cfesNeedingUser, 2u);
  const std::string text = statusText(*status, {}, isoTime(Clock::now()));
  EXPECT_NE(text.find("  214563210012 CFE 101 A 2: rejected (BE), to be annulled; E06 Importe informado en el CFE "
                      "excede montos habituales: rejected on purpose (--reject-cfes)\n"),
            std::string::npos)
      << text;
  for (int n = 1; n <= 4; ++n) EXPECT_EQ(receptions(*context, n), 1) << n;
}

TEST_F(OutboxRunTest, AnIssuerThatCannotBeWorkedNeverStallsAnother) {
  xctest::writeText(scratch.file("clave.txt"), pki.company.password + "\n");
  variables.emplace_back("XCRYPTO_TEST_OTHER_PASSWORD", pki.other.password);
  std::string why;
  ASSERT_TRUE(store->putIssuer({"214563210012", pki.company.pem, "", scratch.file("clave.txt"), 1, ""}, &why)) << why;
  ASSERT_TRUE(store->putIssuer({"217777770013", pki.other.pem, "XCRYPTO_TEST_OTHER_PASSWORD", "", 1, ""}, &why)) << why;
  IssuerContexts contexts;
  ASSERT_TRUE(add(contexts, 1, 3, pki.company, "214563210012").ok());
  ASSERT_TRUE(add(contexts, 1, 3, pki.other, "217777770013").ok());
  // The first issuer's certificate has expired since.
  ASSERT_TRUE(store->putIssuer({"214563210012", pki.expired.pem, "", scratch.file("clave.txt"), 1, ""}, &why)) << why;
  IssuerContexts later;
  const RunSummary summary = run(later);
  EXPECT_FALSE(summary.ok());
  ASSERT_EQ(summary.problems.size(), 1u);
  EXPECT_EQ(summary.problems[0].rfind("214563210012: cannot open its certificate ", 0), 0u) << summary.problems[0];
  EXPECT_EQ(cfeCounts("217777770013"), (std::map<std::string, size_t>{{"accepted", 3}}));
  EXPECT_EQ(cfeCounts("214563210012"), (std::map<std::string, size_t>{{"queued", 3}}));
  auto status = store->status("", 10, &why);
  ASSERT_TRUE(status);
  const std::string text = statusText(*status, {}, isoTime(Clock::now()));
  EXPECT_NE(text.find("issuer 214563210012: 3 CFEs (3 queued); envelopes: none\n  problem: cannot open its certificate"),
            std::string::npos)
      << text;
  // Mended, it goes on.
  ASSERT_TRUE(store->putIssuer({"214563210012", pki.company.pem, "", scratch.file("clave.txt"), 1, ""}, &why)) << why;
  IssuerContexts mended;
  EXPECT_TRUE(run(mended).ok());
  EXPECT_EQ(cfeCounts(), (std::map<std::string, size_t>{{"accepted", 6}}));
  EXPECT_TRUE(store->issuers()[0].problem.empty());
}

// An envelope DGI rejects (BS): its CFEs wait for the user, with DGI's reasons.
TEST_F(OutboxRunTest, ARejectedEnvelopeHoldsItsCfesWithDgisReasons) {
  TearDown();
  start({"--max-envelope-bytes", "1000"});  // S07: every envelope is larger
  IssuerContexts contexts(std::shared_ptr<xc::xCryptoUtils>(xc::xCrypOpen(pki.company.pem, pki.company.password)));
  ASSERT_TRUE(add(contexts, 1, 2, pki.company, "214563210012").ok());
  const RunSummary summary = run(contexts);
  EXPECT_TRUE(summary.ok()) << summary.why;
  EXPECT_EQ(cfeCounts(), (std::map<std::string, size_t>{{"held", 2}}));
  std::string why;
  auto status = store->status("", 10, &why);
  ASSERT_TRUE(status);
  ASSERT_EQ(status->cfes.size(), 2u);
  EXPECT_EQ(status->cfes[0].state, stateText(CfeState::kHeld));
  const std::string text = statusText(*status, {}, isoTime(Clock::now()));
  EXPECT_NE(text.find("needs you:\n  214563210012 CFE 101 A 1: its envelope 1 was rejected"), std::string::npos) << text;
  EXPECT_NE(attemptsOf(1).find(" sobre BS S"), std::string::npos) << attemptsOf(1);

  // Once the cause is gone, they are queued again and sent in a new envelope.
  TearDown();
  start({});
  ASSERT_EQ(store->requeueHeld("217777770013", &why), std::optional<std::size_t>(0)) << why;
  ASSERT_EQ(store->requeueHeld("214563210012", &why), std::optional<std::size_t>(2)) << why;
  EXPECT_TRUE(run(contexts).ok());
  EXPECT_EQ(cfeCounts(), (std::map<std::string, size_t>{{"accepted", 2}}));
  for (int n = 1; n <= 2; ++n) EXPECT_EQ(receptions(*context, n), 1) << n;
  EXPECT_EQ(store->requeueHeld("", &why), std::optional<std::size_t>(0)) << why;
}

TEST_F(OutboxRunTest, JobsWorkEnvelopesAtOnce) {
  IssuerContexts contexts(std::shared_ptr<xc::xCryptoUtils>(xc::xCrypOpen(pki.company.pem, pki.company.password)));
  ASSERT_TRUE(add(contexts, 1, 30, pki.company, "214563210012").ok());
  const RunSummary summary = run(contexts, RunMode::kUntilIdle, 4);
  EXPECT_TRUE(summary.ok()) << summary.why;
  EXPECT_EQ(summary.progress.posted, 6u);
  EXPECT_EQ(cfeCounts(), (std::map<std::string, size_t>{{"accepted", 30}}));
  for (int n = 1; n <= 30; ++n) EXPECT_EQ(receptions(*context, n), 1) << n;
}

// A new store for an issuer (a new file, a move to PostgreSQL, a restored
// backup) numbers its envelopes from 1 again, numbers DGI received before
// from the old one: DGI answers S08 and holds none of the envelope's CFEs.
// The number was used before: the envelope is given up, its CFEs go in a new
// envelope with the next number, DGI is asked a bounded number of times, and
// the run ends with every CFE answered.
class OutboxRenumberTest : public OutboxRunTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(OutboxRenumberTest, ANumberDgiSawFromAnotherStoreIsGivenUpForTheNext) {
  IssuerContexts contexts(std::shared_ptr<xc::xCryptoUtils>(xc::xCrypOpen(pki.company.pem, pki.company.password)));
  ASSERT_TRUE(add(contexts, 1, 7, pki.company, "214563210012").ok());  // envelopes 1 and 2
  ASSERT_TRUE(run(contexts).ok());
  ASSERT_EQ(cfeCounts(), (std::map<std::string, size_t>{{"accepted", 7}}));

  if (GetParam() == "postgresql") {
    if (!xctest::sharedPgCluster().ok()) GTEST_SKIP() << "PostgreSQL: " << xctest::sharedPgCluster().why();
    storeAddress = xctest::sharedPgCluster().createDatabase(xctest::freshName("renumber"));
    ASSERT_FALSE(storeAddress.empty());
  } else {
    storeAddress = "sqlite:" + scratch.file("fresh.db");
  }
  std::string why;
  store = openStore(storeAddress, &why);
  ASSERT_TRUE(store) << why;
  ASSERT_TRUE(add(contexts, 8, 10, pki.company, "214563210012").ok());
  const RunSummary summary = run(contexts);
  EXPECT_FALSE(timedOut) << "the run did not end";
  EXPECT_TRUE(summary.ok()) << summary.why;
  EXPECT_EQ(cfeCounts(), (std::map<std::string, size_t>{{"accepted", 3}}));
  for (int n = 8; n <= 10; ++n) EXPECT_EQ(receptions(*context, n), 1) << n;
  // Numbers 1 and 2 were DGI's already; 3 carried them. DGI was asked about
  // each CFE once for each number given up, and the state of the last.
  EXPECT_EQ(summary.progress.posted, 3u);
  EXPECT_LE(summary.progress.asked, 2u * 3u + 3u);
  EXPECT_NE(attemptsOf(1).find(" statcfe number used: Idemisor 1 was used before"), std::string::npos)
      << attemptsOf(1);
  EXPECT_NE(attemptsOf(3).find(" estado ACKCFE: "), std::string::npos) << attemptsOf(3);
  EXPECT_EQ(store->issuers().at(0).nextIdemisor, 4u);
  // The run tells of each number given up, once (beside its note that
  // DGI's answers are not checked).
  std::erase_if(notes, [](const std::string& n) { return n.find("was used before") == std::string::npos; });
  ASSERT_EQ(notes.size(), 2u) << ::testing::PrintToString(notes);
  EXPECT_EQ(notes[0].rfind("214563210012 envelope 1: Idemisor 1 was used before (DGI: S08) and DGI holds none of "
                           "its 3 CFEs: they went in a new envelope with the issuer's next number",
                           0),
            0u)
      << notes[0];
  auto status = store->status("", 10, &why);
  ASSERT_TRUE(status) << why;
  EXPECT_EQ(status->openEnvelopes, 0u);
  const std::string text = statusText(*status, {}, isoTime(Clock::now()));
  EXPECT_NE(text.find("envelopes: 2 burnt, 1 final"), std::string::npos) << text;
  EXPECT_NE(text.find("  214563210012 envelope 1 (Idemisor used before): "), std::string::npos) << text;
  EXPECT_EQ(text.find("not yet in DGI's records"), std::string::npos) << text;
  // A CFE's history follows it through the numbers given up to the one DGI took.
  const auto cfe = store->cfeHistory("", 101, "A", 8, &why);
  ASSERT_TRUE(cfe) << why;
  const std::string history = historyText({}, *cfe);
  EXPECT_EQ(history.rfind("214563210012 CFE 101 A 8: accepted (AE)\n", 0), 0u) << history;
  for (const char* step : {" envelope 1: sobre BS S08: ", " envelope 1: statcfe number used: Idemisor 1 was used before",
                           " envelope 2: statcfe number used: Idemisor 2 was used before",
                           " envelope 3: sobre AS: ", " envelope 3: estado ACKCFE: "})
    EXPECT_NE(history.find(step), std::string::npos) << step << "\n" << history;
  EXPECT_LT(history.find(" envelope 1: "), history.find(" envelope 3: ")) << history;
}

// What status says of an open envelope: the reason of its last failure
// beside its next step, and of a post under way when it began and how long
// its worker holds it, never the lease's end as a time to post.
TEST(OutboxStatusText, TheNextStepComesWithItsLastFailureAndAPostUnderWayWithItsLease) {
  const auto now = Clock::now();
  const std::string at = isoTime(now), began = isoTime(now - std::chrono::seconds(5)),
                    retry = isoTime(now + std::chrono::seconds(40)), lease = isoTime(now + std::chrono::seconds(90));
  StatusData d;
  EnvelopeAttention failed;
  failed.ruc = "214563210012";
  failed.idemisor = 4;
  failed.state = std::string(stateText(EnvelopeState::kBuilt));
  failed.cfes = 2;
  failed.tries = 2;
  failed.nextAt = retry;
  failed.lastError = "HTTP 503: DGI answered HTTP 503";
  EnvelopeAttention posting;
  posting.ruc = "214563210012";
  posting.idemisor = 5;
  posting.state = std::string(stateText(EnvelopeState::kPosting));
  posting.cfes = 1;
  posting.postedAt = began;
  posting.nextAt = lease;
  posting.leaseOwner = "here:42:abc";
  posting.leaseUntil = lease;
  d.envelopes = {failed, posting};
  d.openEnvelopes = 2;
  const std::string text = statusText(d, {}, at);
  EXPECT_NE(text.find("  214563210012 envelope 4 (2 CFEs, built): post again at " + retry +
                      "; last failure: HTTP 503: DGI answered HTTP 503\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("  214563210012 envelope 5 (1 CFEs, posting): its post is under way (here:42:abc) since " +
                      began + ", its lease until " + lease + "\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find(" at " + lease), std::string::npos) << text;
  const std::string json = statusJson(d, {}, at);
  EXPECT_NE(json.find("\"next\":\"post again\",\"next_at\":\"" + retry + "\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"last_error\":\"HTTP 503: DGI answered HTTP 503\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"next_at\":\"\",\"posted_at\":\"" + began + "\",\"lease_owner\":\"here:42:abc\",\"lease_until\":\"" +
                      lease + "\""),
            std::string::npos)
      << json;
}

// A resend of an envelope DGI received from an earlier post of this store (a
// restored backup) is answered S08 too, but DGI holds its CFEs: their states
// are DGI's, and no number is given up.
TEST_F(OutboxRunTest, AnEnvelopeDgiHoldsFromARestoredBackupIsAnsweredNotRenumbered) {
  IssuerContexts contexts(std::shared_ptr<xc::xCryptoUtils>(xc::xCrypOpen(pki.company.pem, pki.company.password)));
  ASSERT_TRUE(add(contexts, 1, 3, pki.company, "214563210012").ok());
  store.reset();
  std::filesystem::copy_file(scratch.file("outbox.db"), scratch.file("backup.db"));
  std::string why;
  store = openStore(storeUrl(), &why);
  ASSERT_TRUE(store) << why;
  ASSERT_TRUE(run(contexts).ok());
  // The backup, taken before its envelope was built, is put back.
  storeAddress = "sqlite:" + scratch.file("backup.db");
  store = openStore(storeAddress, &why);
  ASSERT_TRUE(store) << why;
  const RunSummary summary = run(contexts);
  EXPECT_FALSE(timedOut) << "the run did not end";
  EXPECT_TRUE(summary.ok()) << summary.why;
  EXPECT_EQ(cfeCounts(), (std::map<std::string, size_t>{{"accepted", 3}}));
  EXPECT_NE(attemptsOf(1).find(" sobre BS S08: "), std::string::npos) << attemptsOf(1);
  EXPECT_EQ(attemptsOf(1).find("number used"), std::string::npos) << attemptsOf(1);
  EXPECT_EQ(store->issuers().at(0).nextIdemisor, 2u);
  for (int n = 1; n <= 3; ++n) EXPECT_EQ(receptions(*context, n), 1) << n;
}

INSTANTIATE_TEST_SUITE_P(Backends, OutboxRenumberTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

}  // namespace

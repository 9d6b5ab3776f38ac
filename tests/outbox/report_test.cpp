// The daily report through the outbox, against xcrypto-dgi: built from the
// store's rows it says what the report of the same signed files says; a day
// without CFEs gets its report; DGI's answer is recorded; a post cut before
// its answer is resolved by asking DGI, a resend answered 109 taken as
// received, a sequence DGI holds from elsewhere followed by the next; a
// rejected CFE counts as annulled on the day of its rejection; outbox run
// finishes a report left open. DGI's own statrep query counts the receptions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <deque>
#include <optional>
#include <thread>

#include "capture.h"
#include "environment_guard.h"
#include "loopback_server.h"
#include "dgi_material.h"
#include "formats/report.h"
#include "outbox/caes.h"
#include "outbox/intake.h"
#include "outbox/report.h"
#include "outbox/status.h"
#include "outbox/worker.h"
#include "outbox_fixture.h"
#include "pki/convert.h"
#include "pki/elements.h"
#include "formats/validation.h"
#include "platform/settings.h"
#include "services/dgi_call.h"
#include "services/queries.h"
#include "signing/context.h"
#include "signing/soap_signature.h"
#include "simulator/dgi_process.h"
#include "test_pki.h"

namespace {

using namespace xc::outbox;
namespace formats = xc::formats;

constexpr const char* kRuc = "214563210012";

class OutboxReportTest : public ::testing::Test {
 protected:
  void SetUp() override { start({}); }
  void start(std::vector<std::string> extra) {
    xc::decpki();
    // Local dates are Montevideo's, as on the issuer's workstation.
    ::setenv("TZ", "<-03>3", 1);
    ::tzset();
    std::vector<std::string> args = {"--http", "--store", scratch.file("dgi")};
    args.insert(args.end(), extra.begin(), extra.end());
    dgi = std::make_unique<xctest::DgiProcess>(args, xctest::DgiProcessOptions{-1, scratch.file("dgi.log")});
    ASSERT_FALSE(dgi->base.empty());
    const std::pair<const char*, std::string> env[] = {
        {"XCRYPTO_PRODUCTION_URL", dgi->base + "/efactura/ws_efactura"},
        {"XCRYPTO_CONSULTATION_URL", dgi->base + "/efactura/ws_consultas"},
        {"XCRYPTO_TIMEOUT", "2"},
        {"XCRYPTO_CONNECT_TIMEOUT", "1"},
    };
    for (const auto& [name, value] : env) variables.emplace_back(name, value);
    environment.emplace(xctest::settingsFromVariables());
    context = std::shared_ptr<xc::xCryptoUtils>(xc::xCrypOpen(pki.company.pem, pki.company.password));
    ASSERT_TRUE(context);
    std::string why;
    store = openStore("sqlite:" + scratch.file("outbox.db"), &why);
    ASSERT_TRUE(store) << why;
    xctest::recentTmstFirma(&today);
  }
  void TearDown() override {
    if (dgi) dgi->stop();
  }

  static RunSettings quick() {
    RunSettings s;
    s.envelopeCfes = 10;
    s.backoffSeconds = 0.05;
    s.backoffMaxSeconds = 0.3;
    s.resolveSeconds = 0.2;
    s.pollSeconds = 0.05;
    s.leaseSeconds = 20;
    s.clockSkewSeconds = 1;  // DGI's clock is this machine's; its times are whole seconds
    return s;
  }

  DayReportOptions options(const std::string& fecha) {
    DayReportOptions o;
    o.fecha = fecha;
    o.uiValue = xc::formats::parseDecimal("6.2345", 4, 99999999);
    o.schemaDir = xctest::dgiSchemas();
    o.settings = quick();
    return o;
  }

  formats::ReportOptions fileOptions(const std::string& fecha, unsigned secEnvio = 1) {
    formats::ReportOptions o;
    o.date = fecha;
    o.secEnvio = secEnvio;
    o.uiValue = xc::formats::parseDecimal("6.2345", 4, 99999999);
    o.schemaDir = xctest::dgiSchemas();
    return o;
  }

  std::string add(int from, int to) {
    const std::string doc = xctest::signedTickets(pki.company.pem, pki.company.password, from, to);
    EXPECT_FALSE(doc.empty());
    IssuerContexts contexts(context);
    const IntakeResult added = addDocuments(*store, contexts, {{"lote.xml", doc}});
    EXPECT_TRUE(added.ok());
    return doc;
  }

  RunSummary run(RunMode mode = RunMode::kUntilIdle) {
    IssuerContexts contexts(context);
    RunOptions o;
    o.mode = mode;
    o.storeUrl = "sqlite:" + scratch.file("outbox.db");
    o.settings = quick();
    return runOutbox(o, contexts);
  }

  ReportResult report(const DayReportOptions& o) {
    IssuerContexts contexts(context);
    return reportDay(*store, contexts, o);
  }

  // receptions gives DGI's receptions of the report of that date and sequence, "AR" or "BR" each.
  std::vector<std::string> receptions(const std::string& fecha, int secuencia) {
    const std::string answer = xc::ConvertUTF8(xc::xStatRep(*context, fecha, std::to_string(secuencia)));
    std::vector<std::string> out;
    xc::ElementScanner envios(answer, "Envio");
    while (auto span = envios.next())
      out.push_back(xc::getvalue(xc::gettoken(std::string_view(answer).substr(span->begin, span->size()), "Estado", 1)));
    return out;
  }

  std::string attempts(const std::string& fecha, int secuencia) {
    std::string out;
    for (const std::string& line : store->reportAttempts(kRuc, fecha, secuencia)) out += line + "\n";
    return out;
  }

  // sent gives the report of `text` (signed by formats' reader) or fails.
  static formats::DailyReport readOf(const std::string& text) {
    std::string why;
    std::optional<formats::DailyReport> r = formats::readReport(text, &why);
    EXPECT_TRUE(r) << why;
    return r.value_or(formats::DailyReport{});
  }

  static bool same(formats::DailyReport a, formats::DailyReport b) {
    a.tmstFirmaEnv = b.tmstFirmaEnv;
    a.secEnvio = b.secEnvio;
    return a == b;
  }

  // postByHand sends a report through xcall, as an application would without the outbox.
  void postByHand(const std::string& text) {
    std::optional<std::string> payload = xc::canonicalSoapPayload(text, "reporte");
    ASSERT_TRUE(payload);
    const std::string ack = xc::xcall(*context, "reporte", *payload);
    ASSERT_NE(ack.find("<Estado>AR</Estado>"), std::string::npos) << ack;
  }

  const xctest::TestPki& pki = xctest::TestPki::get();
  xctest::ScratchDir scratch;
  std::deque<xctest::VariableGuard> variables;  // for the tool's processes too; put back after the settings
  std::optional<xctest::EnvironmentGuard> environment;
  std::unique_ptr<xctest::DgiProcess> dgi;
  std::shared_ptr<xc::xCryptoUtils> context;
  std::unique_ptr<Store> store;
  std::string today;
};

TEST_F(OutboxReportTest, TheStoresReportIsTheFilesReportAndDgiReceivesItOnce) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  const std::string doc = add(1, 4);
  ASSERT_TRUE(run().ok());
  const ReportResult first = report(options(today));
  ASSERT_TRUE(first.ok()) << first.why << (first.lines.empty() ? "" : first.lines[0].detail);
  ASSERT_EQ(first.lines.size(), 1u);
  EXPECT_EQ(first.lines[0].secuencia, 1);
  EXPECT_EQ(first.lines[0].cfes, 4u);
  EXPECT_FALSE(first.lines[0].idReceptor.empty());
  const auto kept = store->dailyReports(kRuc, today);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].state, ReportState::kReceived);
  // What the same files make, without a store.
  const formats::ReportBuild files = formats::buildReport(*context, {{"lote.xml", doc}}, fileOptions(today));
  ASSERT_TRUE(files.ok());
  EXPECT_TRUE(same(readOf(kept[0].bytes), files.report));
  EXPECT_EQ(formats::validate(kept[0].bytes, xctest::dgiSchemas()).verdict, formats::ValidationVerdict::kValid);
  EXPECT_EQ(receptions(today, 1), std::vector<std::string>{"AR"});
  const std::string tried = attempts(today, 1);
  EXPECT_NE(tried.find(" reporte posting: FechaResumen " + today + " SecEnvio 1\n"), std::string::npos) << tried;
  EXPECT_NE(tried.find(" reporte AR: AR"), std::string::npos) << tried;

  // Again: the same report, nothing sent.
  const ReportResult again = report(options(today));
  ASSERT_EQ(again.lines.size(), 1u);
  EXPECT_TRUE(again.ok());
  EXPECT_NE(again.lines[0].detail.find("nothing sent"), std::string::npos) << again.lines[0].detail;
  EXPECT_EQ(receptions(today, 1).size(), 1u);

  // A CFE of the day added since: the correction, the next sequence.
  add(5, 5);
  const ReportResult correction = report(options(today));
  ASSERT_TRUE(correction.ok());
  EXPECT_EQ(correction.lines[0].secuencia, 2);
  EXPECT_EQ(correction.lines[0].cfes, 5u);
  EXPECT_EQ(receptions(today, 2), std::vector<std::string>{"AR"});

  std::string why;
  const auto status = store->status("", 10, &why);
  ASSERT_TRUE(status) << why;
  const std::string text = statusText(*status, {}, isoTime(Clock::now()));
  EXPECT_NE(text.find("daily reports:\n  214563210012 report " + today + " #2 (5 CFEs): received (AR), IDReceptor "),
            std::string::npos)
      << text;
  EXPECT_NE(statusJson(*status, {}, isoTime(Clock::now())).find("\"secuencia\":2,\"state\":\"received\",\"cfes\":5"),
            std::string::npos);
}

TEST_F(OutboxReportTest, ADayWithoutCfesGetsItsReport) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  const ReportResult r = report(options("2026-01-15"));
  ASSERT_TRUE(r.ok()) << (r.lines.empty() ? r.why : r.lines[0].detail);
  EXPECT_EQ(r.lines[0].cfes, 0u);
  const auto kept = store->dailyReports(kRuc, "2026-01-15");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(readOf(kept[0].bytes).cantComprobantes, 0u);
  EXPECT_TRUE(readOf(kept[0].bytes).types.empty());
  EXPECT_EQ(receptions("2026-01-15", 1), std::vector<std::string>{"AR"});
}

// DGI received it and the answer never came: DGI is asked, nothing is sent again.
TEST_F(OutboxReportTest, APostCutBeforeItsAnswerIsResolvedByAsking) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  TearDown();
  start({"--cut", "reporte:1"});
  add(1, 2);
  ASSERT_TRUE(run().ok());
  const ReportResult r = report(options(today));
  ASSERT_TRUE(r.ok()) << (r.lines.empty() ? r.why : r.lines[0].detail);
  // Cut on a fresh connection, the delivery is unknown; on one kept alive,
  // the transport posts it again on a fresh one, and DGI answers 109.
  const std::string tried = attempts(today, 1);
  EXPECT_TRUE(tried.find(" reporte transport: ") != std::string::npos ||
              tried.find(" reporte 109: ") != std::string::npos)
      << tried;
  EXPECT_NE(tried.find(" statrep AR: IDReceptor "), std::string::npos) << tried;
  EXPECT_EQ(tried.find(" reporte AR"), std::string::npos) << tried;
  EXPECT_EQ(receptions(today, 1), std::vector<std::string>{"AR"});
}

// A report whose earlier post may have arrived, sent again: 109 is "received".
TEST_F(OutboxReportTest, AResendAnsweredDuplicateIsTakenAsReceived) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  const formats::ReportBuild built = formats::buildReport(*context, std::vector<formats::ReportEntry>{},
                                                          fileOptions("2026-02-10"));
  ASSERT_TRUE(built.ok());
  // Built, then posted: DGI's whole-second time of the reception is never
  // more than a second before the time it was built.
  const std::string builtAt = isoTime(Clock::now());
  postByHand(built.text);
  DailyReport doubtful;
  doubtful.ruc = kRuc;
  doubtful.fecha = "2026-02-10";
  doubtful.bytes = built.text;
  doubtful.state = ReportState::kBuilt;
  doubtful.doubt = true;
  doubtful.builtAt = builtAt;
  std::string why;
  ASSERT_TRUE(store->putDailyReport(doubtful, &why)) << why;
  const ReportResult r = report(options("2026-02-10"));
  ASSERT_TRUE(r.ok()) << (r.lines.empty() ? r.why : r.lines[0].detail);
  EXPECT_EQ(r.lines[0].secuencia, 1);
  const std::string tried = attempts("2026-02-10", 1);
  EXPECT_NE(tried.find(" reporte 109: "), std::string::npos) << tried;
  EXPECT_NE(tried.find(" statrep AR: "), std::string::npos) << tried;
  EXPECT_EQ(receptions("2026-02-10", 1), std::vector<std::string>{"AR"});
}

// DGI holds a report of that date and sequence sent by other means: the
// outbox's follows as the next sequence.
TEST_F(OutboxReportTest, ASequenceDgiHoldsFromElsewhereIsFollowedByTheNext) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  const formats::ReportBuild byHand =
      formats::buildReport(*context, std::vector<formats::ReportEntry>{}, fileOptions(today));
  ASSERT_TRUE(byHand.ok());
  postByHand(byHand.text);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // received before the outbox's is built
  add(1, 3);
  ASSERT_TRUE(run().ok());
  const ReportResult r = report(options(today));
  ASSERT_TRUE(r.ok()) << (r.lines.empty() ? r.why : r.lines[0].detail);
  EXPECT_EQ(r.lines[0].secuencia, 2);
  const auto kept = store->dailyReports(kRuc, today);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].state, ReportState::kSuperseded);
  ASSERT_EQ(kept[0].reasons.size(), 1u);
  EXPECT_EQ(kept[0].reasons[0].code, "109");
  EXPECT_NE(attempts(today, 1).find(" statrep superseded: DGI holds another report of "), std::string::npos)
      << attempts(today, 1);
  EXPECT_EQ(kept[1].state, ReportState::kReceived);
  EXPECT_EQ(readOf(kept[1].bytes).cantComprobantes, 3u);
  EXPECT_EQ(receptions(today, 1).size(), 1u);
  EXPECT_EQ(receptions(today, 2), std::vector<std::string>{"AR"});
}

// Rejected and to be annulled (E14): counted annulled on the day of the
// rejection; E02 (DGI holds it): emitted; E09 (not the issuer's CAE): left out.
TEST_F(OutboxReportTest, ARejectedCfeIsAnnulledOnTheDayOfItsRejection) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  TearDown();
  start({"--reject-cfes", "2-3=E14", "--reject-cfes", "4=E02", "--reject-cfes", "5=E09"});
  add(1, 6);
  ASSERT_TRUE(run().ok());
  char day[16];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(day, sizeof day, "%Y-%m-%d", &local);
  if (today != day) GTEST_SKIP() << "signed on " << today << ", rejected on " << day << ": the test needs one day";
  const ReportResult r = report(options(today));
  ASSERT_TRUE(r.ok()) << (r.lines.empty() ? r.why : r.lines[0].detail);
  const formats::DailyReport sent = readOf(store->dailyReports(kRuc, today).back().bytes);
  ASSERT_EQ(sent.types.size(), 1u);
  const formats::TypeSummary& t = sent.types[0];
  EXPECT_EQ(t.cantDocsEmi, 3u);       // 1, 4 (E02) and 6
  EXPECT_EQ(t.cantDocsAnulados, 2u);  // 2 and 3
  EXPECT_EQ(t.cantDocsUtil, 5u);      // not 5 (E09)
  EXPECT_EQ(t.rngDocsAnulados, (std::vector<formats::NumberRange>{{"A", 2, 3}}));
  EXPECT_EQ(t.rngDocsUtil, (std::vector<formats::NumberRange>{{"A", 1, 4}, {"A", 6, 6}}));
  EXPECT_EQ(sent.cantComprobantes, 5u);
}

// outbox add holds a CFE's CAEData to the CAEs the store keeps of its
// issuer (DGI's E03): a CFE numbered under a CAE the store does not keep is
// refused, one under a kept CAE is added; with no CAE of its issuer kept,
// the CAE is left to DGI.
TEST_F(OutboxReportTest, OutboxAddHoldsTheCaeDataToTheStoresCaes) {
  IssuerContexts contexts(context);
  const std::string before = xctest::signedTickets(pki.company.pem, pki.company.password, 1, 1);
  EXPECT_TRUE(addDocuments(*store, contexts, {{"uno.xml", before}}).ok());  // no CAE kept: DGI's to judge
  const std::string file = scratch.file("cae.xml");
  xctest::writeText(file, xctest::signedCae({kRuc, 101, "A", 1, 10, "90120000081"}));
  ASSERT_EQ(addCaeFiles(*store, {file}, {pki.dgi.pem, {}}).added, 1u);
  const IntakeResult refused =
      addDocuments(*store, contexts, {{"dos.xml", xctest::signedTickets(pki.company.pem, pki.company.password, 2, 2)}});
  ASSERT_FALSE(refused.ok());
  ASSERT_EQ(refused.lines.size(), 1u);
  EXPECT_NE(refused.lines[0].why.find("E03"), std::string::npos) << refused.lines[0].why;
  xctest::writeText(file, xctest::signedCae({kRuc, 101, "A", 11, 99999, "90120000194"}));
  ASSERT_EQ(addCaeFiles(*store, {file}, {pki.dgi.pem, {}}).added, 1u);
  EXPECT_TRUE(
      addDocuments(*store, contexts, {{"tres.xml", xctest::signedTickets(pki.company.pem, pki.company.password, 12, 12)}})
          .ok());
}

// Numbers of the store's CAEs annulled today (one refused after it was
// taken, an expired CAE's remainder) are counted in today's report, in its
// annulled ranges, beside the CFEs that used the others; DGI's schema takes
// the report and DGI receives it.
TEST_F(OutboxReportTest, NumbersAnnulledTodayAreInTodaysAnnulledRanges) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  if (today != xctest::dayFromToday(0)) GTEST_SKIP() << "signed on " << today << ": the test needs one day";
  const CaeAddOptions dgi{pki.dgi.pem, {}};
  const std::string files[] = {scratch.file("cae-a.xml"), scratch.file("cae-b.xml")};
  xctest::writeText(files[0], xctest::signedCae({kRuc, 101, "A", 1, 99999, "90120000194"}));
  xctest::writeText(files[1], xctest::signedCae({kRuc, 101, "B", 1, 4, "90120000082", -400, -1}));  // expired
  ASSERT_EQ(addCaeFiles(*store, {files[0]}, dgi).added, 1u);
  ASSERT_EQ(addCaeFiles(*store, {files[1]}, {pki.dgi.pem, xctest::dayFromToday(-400)}).added, 1u);  // kept in force
  std::string why;
  for (int n = 1; n <= 3; ++n) ASSERT_TRUE(store->takeNumber(kRuc, 101, "A", today, workerName(), &why)) << why;
  ASSERT_TRUE(store->annulNumber(kRuc, 101, "A", 2, "refused after it was taken", &why)) << why;
  add(1, 1);
  add(3, 3);
  const ReportResult r = report(options(today));
  ASSERT_TRUE(r.ok()) << (r.lines.empty() ? r.why : r.lines[0].detail);
  const auto kept = store->dailyReports(kRuc, today);
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(formats::validate(kept.back().bytes, xctest::dgiSchemas()).verdict, formats::ValidationVerdict::kValid);
  const formats::DailyReport sent = readOf(kept.back().bytes);
  ASSERT_EQ(sent.types.size(), 1u);
  const formats::TypeSummary& t = sent.types[0];
  EXPECT_EQ(t.cantDocsEmi, 2u);       // A 1 and A 3
  EXPECT_EQ(t.cantDocsAnulados, 5u);  // A 2, B 1-4
  EXPECT_EQ(t.cantDocsUtil, 7u);
  EXPECT_EQ(t.rngDocsAnulados, (std::vector<formats::NumberRange>{{"A", 2, 2}, {"B", 1, 4}}));
  EXPECT_EQ(t.rngDocsUtil, (std::vector<formats::NumberRange>{{"A", 1, 3}, {"B", 1, 4}}));
  EXPECT_EQ(receptions(today, 1), std::vector<std::string>{"AR"});
}

// A report left open (DGI unavailable) is finished by outbox run.
TEST_F(OutboxReportTest, OutboxRunFinishesAReportLeftOpen) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  TearDown();
  start({"--http-503", "reporte:1"});
  DayReportOptions o = options("2026-03-01");
  o.wait = false;
  const ReportResult left = report(o);
  ASSERT_EQ(left.lines.size(), 1u);
  EXPECT_EQ(left.lines[0].state, ReportState::kBuilt) << left.lines[0].detail;
  EXPECT_FALSE(left.ok());
  EXPECT_NE(attempts("2026-03-01", 1).find(" reporte HTTP 503: "), std::string::npos) << attempts("2026-03-01", 1);
  std::string why;
  EXPECT_EQ(store->status("", 10, &why)->openReports, 1u);
  const RunSummary summary = run();
  EXPECT_TRUE(summary.ok()) << summary.why;
  EXPECT_EQ(summary.progress.posted, 1u);
  EXPECT_EQ(store->dailyReports(kRuc, "2026-03-01")[0].state, ReportState::kReceived);
  EXPECT_EQ(receptions("2026-03-01", 1), std::vector<std::string>{"AR"});
}

// DGI rejects a report (BR) whose answer was lost: its reasons come from
// resprep and are recorded; the report then waits for the user.
TEST_F(OutboxReportTest, ARejectedReportKeepsDgisReasons) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  xctest::LoopbackServer scripted(xctest::LoopbackServer::Kind::kHttp);
  const std::string motivo = "<MotivosRechazo><Motivo>R06</Motivo><Glosa>No cumple validaciones de Formato"
                             "</Glosa><Detalle>falta TotMntTotal</Detalle></MotivosRechazo>";
  std::string now = isoTime(Clock::now() + std::chrono::seconds(5));
  int reports = 0;
  scripted.respond([&](const xctest::ReceivedRequest& r) {
    const std::string action = r.header("soapaction");
    xctest::CannedReply reply;
    if (action.find("EFACRECEPCIONREPORTE") != std::string::npos) {
      ++reports;
      reply.body = "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                         "<s:Body/></s:Envelope>";
    } else {
      const bool statrep = action.find("EFACCONSULTARENVIOSREPORTE") != std::string::npos;
      const std::string answer =
          statrep ? "<Ackconsultaenviosreporte><CantEnvios>1</CantEnvios><Envios><Envio><IDReceptor>91</IDReceptor>"
                    "<SecEnvio>1</SecEnvio><FecHRecibido>" + now + "</FecHRecibido><Estado>BR</Estado></Envio></Envios>"
                    "</Ackconsultaenviosreporte>"
                  : "<Ackrepdiario><IDReceptor>91</IDReceptor><Estado>BR</Estado>" + motivo + "</Ackrepdiario>";
      reply.body = "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
                   "<Response xmlns=\"http://dgi.gub.uy\">" + answer + "</Response></s:Body></s:Envelope>";
    }
    return reply;
  });
  variables.emplace_back("XCRYPTO_PRODUCTION_URL", scripted.url("/efactura/ws_efactura"));
  variables.emplace_back("XCRYPTO_CONSULTATION_URL", scripted.url("/efactura/ws_consultas"));
  environment.emplace(xctest::settingsFromVariables());
  for (const std::string fecha : {"2026-04-01", "2026-04-02"}) {
    SCOPED_TRACE(fecha);
    const ReportResult r = report(options(fecha));
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.lines[0].state, ReportState::kRejected) << r.lines[0].detail;
    ASSERT_EQ(r.lines[0].reasons.size(), 1u);
    EXPECT_EQ(r.lines[0].reasons[0].code, "R06");
    EXPECT_EQ(r.lines[0].reasons[0].detail, "falta TotMntTotal");
    EXPECT_NE(r.lines[0].detail.find("rejected (BR); R06 "), std::string::npos) << r.lines[0].detail;
  }
  EXPECT_EQ(reports, 2);
  for (const std::string fecha : {"2026-04-01", "2026-04-02"}) {
    const std::string lost = attempts(fecha, 1);
    EXPECT_NE(lost.find(" reporte no acknowledgement: "), std::string::npos) << lost;
    EXPECT_NE(lost.find(" resprep BR R06: "), std::string::npos) << lost;
  }
  EXPECT_EQ(store->dailyReports(kRuc, "2026-04-02")[0].idReceptor, "91");
  // Asked again, a rejected report is left for the user: nothing is sent.
  const size_t before = scripted.requests().size();
  EXPECT_FALSE(report(options("2026-04-01")).ok());
  EXPECT_EQ(scripted.requests().size(), before);
  std::string why;
  const std::string text = statusText(*store->status("", 10, &why), {}, isoTime(Clock::now()));
  EXPECT_NE(text.find("  214563210012 report 2026-04-01 #1: rejected by DGI (BR): send it anew once the cause is "
                      "mended; R06 No cumple validaciones de Formato: falta TotMntTotal\n"),
            std::string::npos)
      << text;
}

}  // namespace

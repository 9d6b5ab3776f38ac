// The faults xcrypto-dgi makes on purpose: the options read (and refused
// with a reason), the requests each window takes, the CFEs each choice
// rejects, and a running service that answers 503 and 500 unprocessed, cuts
// a connection with no answer, and refuses connections through an outage
// that SIGUSR1 begins, listening again after it.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "capture.h"
#include "dgi_process.h"
#include "pki/elements.h"
#include "raw_http.h"
#include "simulator/faults.h"
#include "simulator/options.h"

namespace {

std::optional<dgi::Options> parse(std::vector<std::string> args, std::string* error) {
  args.insert(args.begin(), "xcrypto-dgi");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  return dgi::parseOptions(static_cast<int>(argv.size()), argv.data(), error);
}

TEST(FaultOptions, ValuesAreReadOrRefusedWithTheReason) {
  const struct Case {
    std::vector<std::string> args;
    std::string error;  // empty: read
  } cases[] = {
      {{"--down", "10s+5s", "--down", "0+500ms", "--down-on-signal", "3"}, ""},
      {{"--http-503", "sobre:1-2", "--http-500", "30%", "--cut", "reporte,estado:2", "--slow", "1m+30s"}, ""},
      {{"--slow-by", "1.5s", "--reject-cfes", "10%", "--reject-cfes", "101:A:3-7=E06"}, ""},
      {{"--down", "10s"}, "option --down: expected FROM+LENGTH, LENGTH not 0"},
      {{"--down", "1+0"}, "option --down: expected FROM+LENGTH, LENGTH not 0"},
      {{"--down-on-signal", "0"}, "option --down-on-signal: expected a TIME above 0"},
      {{"--http-503", "sobres:1"}, "option --http-503: \"sobres\" is no action name of DGI's operations"},
      {{"--http-500", "150%"}, "option --http-500: expected SHARE%, FROM+LENGTH or N[-M], after the actions and a "
                               "colon if any"},
      {{"--cut", "3-2"}, "option --cut: expected SHARE%, FROM+LENGTH or N[-M], after the actions and a colon if any"},
      {{"--slow-by", "soon"}, "option --slow-by: expected a TIME"},
      {{"--reject-cfes", "4=S01"}, "option --reject-cfes: \"S01\" is none of DGI's CFE rejection codes (E01 to E..)"},
      {{"--reject-cfes", "101:3"}, "option --reject-cfes: expected SHARE% or [TIPO:SERIE:]N[-M], then =CODE if any"},
      {{"--cut"}, "option --cut: needs a value"},
  };
  for (const Case& c : cases) {
    std::string error;
    const std::optional<dgi::Options> o = parse(c.args, &error);
    EXPECT_EQ(o.has_value(), c.error.empty()) << c.args[0];
    EXPECT_EQ(error, c.error) << c.args[0];
  }
  std::string error;
  const auto o = parse({"--down", "10s+5s", "--slow-by", "1.5s", "--reject-cfes", "101:A:3-7=E06"}, &error);
  ASSERT_TRUE(o) << error;
  ASSERT_EQ(o->faults.down.size(), 1u);
  EXPECT_EQ(o->faults.down[0].fromMs, 10000);
  EXPECT_EQ(o->faults.down[0].lengthMs, 5000);
  EXPECT_EQ(o->faults.slowMs, 1500);
  ASSERT_EQ(o->faults.rejections.size(), 1u);
  EXPECT_EQ(o->faults.rejections[0].tipo, "101");
  EXPECT_EQ(o->faults.rejections[0].from, 3u);
  EXPECT_EQ(o->faults.rejections[0].code, "E06");
  EXPECT_NE(dgi::kUsage.find("  --down-on-signal LENGTH\n"), std::string::npos);
}

dgi::FaultPlan planOf(std::vector<std::string> args) {
  std::string error;
  const std::optional<dgi::Options> o = parse(std::move(args), &error);
  EXPECT_TRUE(o) << error;
  return o ? o->faults : dgi::FaultPlan{};
}

TEST(FaultWindows, EachTakesTheRequestsOfItsActionsAndItsCount) {
  dgi::Faults faults(planOf({"--http-503", "sobre:2-3", "--http-500", "estado:1", "--cut", "sobre:4",
                             "--slow", "statcfe:100%", "--slow-by", "0", "--http-503", "diacfe:0%"}));
  const struct Step {
    std::string action;
    int status;
    bool cut, slow;
  } steps[] = {
      {"sobre", 0, false, false},   {"estado", 500, false, false}, {"sobre", 503, false, false},
      {"sobre", 503, false, false}, {"estado", 0, false, false},   {"sobre", 0, true, false},
      {"sobre", 0, false, false},   {"statcfe", 0, false, true},   {"diacfe", 0, false, false},
      {"", 0, false, false},
  };
  int k = 0;
  for (const Step& s : steps) {
    const dgi::FaultDecision d = faults.onRequest(s.action);
    EXPECT_EQ(d.status, s.status) << k;
    EXPECT_EQ(d.cut, s.cut) << k;
    EXPECT_EQ(!d.note.empty() && d.status == 0 && !d.cut, s.slow) << k;
    ++k;
  }
  dgi::Faults always(planOf({"--http-500", "0+1h"}));
  EXPECT_EQ(always.onRequest("ruc").status, 500);
  EXPECT_EQ(always.onRequest("").status, 500);
  EXPECT_EQ(dgi::actionOfSoapAction("\"http://dgi.gub.uyaction/AWS_EFACTURA.EFACRECEPCIONREPORTE\""), "reporte");
  EXPECT_EQ(dgi::actionOfSoapAction("other"), "");
}

TEST(FaultRejections, TheChosenCfesAreRejectedWithTheirCode) {
  dgi::Faults faults(planOf({"--reject-cfes", "111:A:2-3=E06", "--reject-cfes", "5"}));
  std::vector<dgi::CfeRecord> cfes;
  for (int n = 1; n <= 6; ++n) cfes.push_back({"111", "A", std::to_string(n), "214563210012", "", true, "", "", "", "", ""});
  cfes.push_back({"101", "A", "2", "214563210012", "", true, "", "", "", "", ""});
  cfes[5].accepted = false;  // already rejected: left as it is
  cfes[5].motivo = "E03";
  EXPECT_EQ(faults.rejectChosen(cfes), 3u);
  EXPECT_TRUE(cfes[0].accepted);
  EXPECT_EQ(cfes[1].motivo, "E06");
  EXPECT_EQ(cfes[1].glosa, "Importe informado en el CFE excede montos habituales");
  EXPECT_FALSE(cfes[2].accepted);
  EXPECT_TRUE(cfes[3].accepted);
  EXPECT_EQ(cfes[4].motivo, "E14");
  EXPECT_EQ(cfes[5].motivo, "E03");
  EXPECT_TRUE(cfes[6].accepted);  // another type
  // A share draws once for each CFE: the same CFE, the same verdict.
  dgi::Faults half(planOf({"--reject-cfes", "50%"}));
  std::vector<dgi::CfeRecord> many, again;
  for (int n = 1; n <= 200; ++n) many.push_back({"101", "A", std::to_string(n), "214563210012", "", true, "", "", "", "", ""});
  again = many;
  const size_t rejected = half.rejectChosen(many);
  EXPECT_GT(rejected, 60u);
  EXPECT_LT(rejected, 140u);
  EXPECT_EQ(half.rejectChosen(again), rejected);
  for (size_t k = 0; k < many.size(); ++k) EXPECT_EQ(many[k].accepted, again[k].accepted);
}

constexpr const char* kRucAction = "http://dgi.gub.uyaction/AWS_eFactura_Consultas.EFACCONSULTARRUCEMISORES";

// Each of these requests is a bad one, answered 500 with a fault when the
// service processes it.
int postBadRequest(const xctest::DgiProcess& dgi) {
  return xctest::post(dgi, "", "/efactura/ws_consultas", kRucAction, "<not-soap/>").status;
}

TEST(FaultService, RequestsAreFailedCutOrAnsweredAsPlanned) {
  xctest::ScratchDir scratch;
  xctest::DgiProcess dgi({"--http", "--http-503", "ruc:1", "--cut", "ruc:2", "--slow", "ruc:3", "--slow-by", "10ms"},
                         {-1, scratch.file("dgi.log")});
  ASSERT_FALSE(dgi.base.empty());
  const xctest::HttpAnswer unavailable =
      xctest::post(dgi, "", "/efactura/ws_consultas", kRucAction, "<not-soap/>");
  EXPECT_EQ(unavailable.status, 503);
  EXPECT_NE(unavailable.body.find("<faultstring>the service is unavailable</faultstring>"), std::string::npos);
  EXPECT_EQ(postBadRequest(dgi), 0);    // cut: no answer
  EXPECT_EQ(postBadRequest(dgi), 500);  // processed, then answered late
  EXPECT_EQ(postBadRequest(dgi), 500);
  EXPECT_EQ(dgi.stop(), 0);
  const std::string log = xc::readstringfromfile(scratch.file("dgi.log"));
  EXPECT_NE(log.find(" ruc 503 fault: HTTP 503 on purpose\n"), std::string::npos) << log;
  EXPECT_NE(log.find("(cut on purpose: no answer written)\n"), std::string::npos) << log;
  EXPECT_NE(log.find("(slow on purpose, by 10 ms)\n"), std::string::npos) << log;
}

// An outage on SIGUSR1: connections refused, then served again on the same port.
TEST(FaultService, AnOutageRefusesConnectionsUntilItEnds) {
  xctest::ScratchDir scratch;
  xctest::DgiProcess dgi({"--http", "--down-on-signal", "700ms"}, {-1, scratch.file("dgi.log")});
  ASSERT_FALSE(dgi.base.empty());
  EXPECT_EQ(postBadRequest(dgi), 500);
  xctest::RawConnection idle(dgi.port);  // open before the outage: ended by it
  ASSERT_TRUE(idle.connected());
  ASSERT_EQ(::kill(dgi.pid(), SIGUSR1), 0);
  bool refused = false;
  for (int i = 0; i < 400 && !refused; ++i) {
    refused = !xctest::RawConnection(dgi.port).connected();
    if (!refused) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(refused);
  EXPECT_TRUE(idle.closedWithin(std::chrono::seconds(5)));
  bool back = false;
  for (int i = 0; i < 400 && !back; ++i) {
    back = xctest::RawConnection(dgi.port).connected();
    if (!back) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(back);
  EXPECT_EQ(postBadRequest(dgi), 500);
  EXPECT_EQ(dgi.stop(), 0);
  const std::string log = xc::readstringfromfile(scratch.file("dgi.log"));
  EXPECT_NE(log.find("on purpose: connections to port " + std::to_string(dgi.port) + " refused\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("up again: listening on port " + std::to_string(dgi.port) + "\n"), std::string::npos) << log;
}

// Stopped during an outage, the service ends at once.
TEST(FaultService, AStopDuringAnOutageEndsIt) {
  xctest::ScratchDir scratch;
  xctest::DgiProcess dgi({"--http", "--down-on-signal", "1h"}, {-1, scratch.file("dgi.log")});
  ASSERT_FALSE(dgi.base.empty());
  ASSERT_EQ(::kill(dgi.pid(), SIGUSR1), 0);
  bool refused = false;
  for (int i = 0; i < 400 && !refused; ++i) {
    refused = !xctest::RawConnection(dgi.port).connected();
    if (!refused) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(refused);
  EXPECT_EQ(dgi.stop(), 0);
}

}  // namespace

// xcrypto-dgi when its store cannot be written: run with a small file size
// limit (RLIMIT_FSIZE, what a full disk does to a write), it answers a
// fault for every envelope it could not store, and after a restart finds
// every envelope it acknowledged; a journal cut off mid-line is mended at
// start, and no IDReceptor is ever given twice.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>

#include "capture.h"
#include "dgi_process.h"
#include "dgi_requests.h"
#include "test_pki.h"

namespace {

namespace fs = std::filesystem;
using xctest::DgiProcess;
using xctest::valueOf;

constexpr const char* kReception = "/efactura/ws_efactura";

class StoreFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    xc::decpki();
    ASSERT_FALSE(xc::xCrypCreate(pki.company.pem, pki.company.password).empty());
  }
  void TearDown() override {
    if (service) {
      EXPECT_EQ(service->stop(), 0);
    }
    xc::xCrypClose();
  }

  void start(long long fileSizeLimit = -1) {
    if (service) {
      EXPECT_EQ(service->stop(), 0);
    }
    service = std::make_unique<DgiProcess>(std::vector<std::string>{"--http", "--store", store, "--answer-delay", "0"},
                                           xctest::DgiProcessOptions{fileSizeLimit, log});
    ASSERT_FALSE(service->base.empty()) << xc::readstringfromfile(log);
  }

  xctest::HttpAnswer post(const std::string& action, const std::string& payload) {
    return xctest::post(*service, "", kReception, xctest::dgiSoapAction(action),
                        xctest::signedRequest(action, payload));
  }

  std::string estado(const std::string& ack) {
    xctest::HttpAnswer answer = post("estado", "<ConsultaEstado><IdReceptor>" + valueOf(ack, "IDReceptor") +
                                                   "</IdReceptor><Token>" + valueOf(ack, "Token") +
                                                   "</Token></ConsultaEstado>");
    EXPECT_EQ(answer.status, 200) << answer.body;
    return xctest::ackOf(answer.body);
  }

  // storeNotes gives what the service said of its store at its starts.
  std::vector<std::string> storeNotes() const {
    std::vector<std::string> out;
    std::string text = xc::readstringfromfile(log);
    for (size_t at = 0; (at = text.find("xcrypto-dgi: store: ", at)) != std::string::npos; ++at)
      out.push_back(text.substr(at, text.find('\n', at) - at));
    return out;
  }

  const xctest::TestPki& pki = xctest::TestPki::get();
  xctest::ScratchDir scratch;
  std::string store = scratch.file("store"), log = scratch.file("dgi.log");
  std::unique_ptr<DgiProcess> service;
};

TEST_F(StoreFaults, NothingIsAcknowledgedThatIsNotStored) {
  // A journal of an earlier run, a little below the size limit: a few more
  // records fit, then every write of the journal fails.
  constexpr long long kLimit = 64 << 10;
  fs::create_directories(store);
  std::string journal;
  long earlier = 0;
  while (journal.size() < kLimit - 700) {
    const std::string id = std::to_string(++earlier);
    journal += "S\t" + id + "\t" + std::string(32, 'e') + "\t214563210012\t2026-01-01T00:00:00Z\t1\t\t\t\t\t\n" +
               "C\t101\tB\t" + id + "\t214563210012\t2026-01-01\t1\t\t\t\n";
  }
  xctest::writeText(store + "/journal.txt", journal);
  start(kLimit);

  // An envelope whose document is over the limit: a fault, nothing left of it.
  xctest::HttpAnswer big = post("sobre", xctest::signedEnvelope(100, 24));
  EXPECT_EQ(big.status, 500) << big.body.substr(0, 300);
  EXPECT_NE(valueOf(big.body, "faultstring").find("send it again"), std::string::npos) << big.body.substr(0, 300);

  std::vector<std::string> acks;
  int faults = 0;
  for (int i = 0; i < 8; ++i) {
    xctest::HttpAnswer answer = post("sobre", xctest::signedEnvelope(10 * i + 1));
    if (answer.status == 200) {
      std::string ack = xctest::ackOf(answer.body);
      EXPECT_EQ(valueOf(ack, "Estado"), "AS") << ack;
      EXPECT_EQ(faults, 0) << "acknowledged after a failed write";
      acks.push_back(ack);
    } else {
      EXPECT_EQ(answer.status, 500);
      EXPECT_NE(valueOf(answer.body, "faultstring").find("could not store"), std::string::npos) << answer.body;
      ++faults;
    }
  }
  EXPECT_GE(acks.size(), 1u);
  EXPECT_GE(faults, 1);
  // A report whose record is longer than an envelope's: no room is left for it.
  xctest::HttpAnswer report = post("reporte",
                                   "<Reporte xmlns=\"http://cfe.dgi.gub.uy\" version=\"1.0\"><Caratula><RUCEmisor>"
                                   "214563210012</RUCEmisor><FechaResumen>2026-12-22</FechaResumen><SecEnvio>" +
                                       std::string(400, '1') + "</SecEnvio></Caratula></Reporte>");
  EXPECT_EQ(report.status, 500) << report.body;

  // Stopped and started again without the limit: every acknowledged envelope
  // is there, the journal needed no mending, and only their documents are in
  // the folder (no temporary file, none of a refused envelope).
  start();
  EXPECT_TRUE(storeNotes().empty()) << ::testing::PrintToString(storeNotes());
  std::set<std::string> documents;
  for (const fs::directory_entry& e : fs::directory_iterator(store)) documents.insert(e.path().filename().string());
  std::set<std::string> want = {"journal.txt"};
  long highest = earlier;
  for (const std::string& ack : acks) {
    std::string state = estado(ack);
    EXPECT_EQ(xctest::elementsOf(state, "ACKCFE_Det").size(), 2u) << state;
    want.insert("sobre-" + valueOf(ack, "IDReceptor") + ".xml");
    highest = std::max(highest, std::stol(valueOf(ack, "IDReceptor")));
  }
  EXPECT_EQ(documents, want);
  // A new envelope gets an IDReceptor above every one given before.
  std::string next = xctest::ackOf(post("sobre", xctest::signedEnvelope(200)).body);
  EXPECT_EQ(valueOf(next, "Estado"), "AS") << next;
  EXPECT_GT(std::stol(valueOf(next, "IDReceptor")), highest);
}

TEST_F(StoreFaults, CutLastLineIsMendedAtStart) {
  start();
  std::string ack = xctest::ackOf(post("sobre", xctest::signedEnvelope(1)).body);
  ASSERT_EQ(valueOf(ack, "Estado"), "AS") << ack;
  const long id = std::stol(valueOf(ack, "IDReceptor"));
  EXPECT_EQ(service->stop(), 0);
  // What a run that ended while writing leaves: the start of a record, and a
  // document's temporary file.
  {
    std::string journal = xc::readstringfromfile(store + "/journal.txt");
    xctest::writeText(store + "/journal.txt", journal + "S\t" + std::to_string(id + 1) + "\tabc");
    xctest::writeText(store + "/sobre-" + std::to_string(id + 2) + ".xml.tmpQwErTy", "<EnvioCFE");
  }
  start();
  std::vector<std::string> notes = storeNotes();
  ASSERT_EQ(notes.size(), 2u) << ::testing::PrintToString(notes);
  EXPECT_NE(notes[0].find("cut off: dropped"), std::string::npos) << notes[0];
  EXPECT_NE(notes[1].find("temporary"), std::string::npos) << notes[1];
  EXPECT_EQ(xctest::elementsOf(estado(ack), "ACKCFE_Det").size(), 2u);
  std::string next = xctest::ackOf(post("sobre", xctest::signedEnvelope(3)).body);
  EXPECT_EQ(std::stol(valueOf(next, "IDReceptor")), id + 3) << next;  // none of the numbers seen is given again
  EXPECT_FALSE(fs::exists(store + "/sobre-" + std::to_string(id + 2) + ".xml.tmpQwErTy"));

  // The next start finds a whole journal.
  start();
  EXPECT_EQ(storeNotes().size(), 2u) << ::testing::PrintToString(storeNotes());
  EXPECT_EQ(xctest::elementsOf(estado(next), "ACKCFE_Det").size(), 2u);
}

}  // namespace

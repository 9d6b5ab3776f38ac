// The tool's receive and received: the answers written under DGI's names and
// kept in the store, a commercial rejection, an envelope received again,
// the listing in text and JSON; and receive killed (SIGKILL) at any point
// loses no envelope and answers none twice.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "receive_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace xctest;

class ReceiveCliTest : public ReceiveTest {
 protected:
  void SetUp() override {
    ReceiveTest::SetUp();
    writeText(scratch.file("clave.txt"), pki.company.password + "\n");
    fs::create_directories(scratch.file("answers"));
  }
  // tool runs the tool in the scratch folder with the receiver's certificate.
  int tool(const std::string& args, std::string* out = nullptr) {
    return run("XCRYPTO_STORE=sqlite:" + scratch.file("outbox.db") + " XCRYPTO_SCHEMA_DIR=" + dgiSchemas() +
                   " XCRYPTO_CA_FILE=" + pki.caPem + " " + XCRYPTO_CLI + " --cert " + pki.company.pem +
                   " --password-file clave.txt " + args + " 2>" + scratch.file("err.txt"),
               out);
  }
  std::string err() { return xc::readstringfromfile(scratch.file("err.txt")); }
  // answers gives the answer files written (M_*.xml, ME_*.xml: not the
  // temporary file of a write cut short), those that say `text`.
  std::vector<std::string> answers(const std::string& text = "") {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(scratch.file("answers"))) {
      const std::string name = e.path().filename().string();
      if (!(name.starts_with("M_") || name.starts_with("ME_")) || !name.ends_with(".xml")) continue;
      if (text.empty() || xc::readstringfromfile(e.path().string()).find(text) != std::string::npos) out.push_back(name);
    }
    return out;
  }
};

TEST_F(ReceiveCliTest, ReceiveWritesBothAnswersAndReceivedListsTheCfes) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  writeText(scratch.file("sobre.xml"), envelope());
  std::string out;
  ASSERT_EQ(tool("receive --output-dir answers --reject 111:A:102=E22 sobre.xml", &out), 0) << err();
  EXPECT_NE(out.find("sobre.xml: envelope 7 of 217777770011: received, 1 of 2 CFEs accepted; 111:A:102 E22"),
            std::string::npos)
      << out;
  const auto written = answers();
  ASSERT_EQ(written.size(), 2u);
  for (const auto& name : written) {
    const std::string text = xc::readstringfromfile(scratch.file("answers/" + name));
    checkedByPeers(text, name.starts_with("ME_") ? "ACKCFE_Partes.xsd" : "ACKSobre.xsd");
  }

  ASSERT_EQ(tool("received", &out), 0) << err();
  EXPECT_NE(out.find("217777770011 111 A 102 "), std::string::npos) << out;
  EXPECT_NE(out.find(" UYU 122.00 rejected BE E22\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" UYU 122.00 accepted AE\n"), std::string::npos) << out;
  ASSERT_EQ(tool("received --from 217777770011 --json", &out), 0) << err();
  EXPECT_NE(out.find("\"nro\": 101, \"fecha\": "), std::string::npos) << out;
  EXPECT_NE(out.find("\"state\": \"rejected\", \"answer\": \"BE E22\""), std::string::npos) << out;
  ASSERT_EQ(tool("received --from 211111110011", &out), 0) << err();
  EXPECT_EQ(out, "");

  // The same envelope again: answered S20, nothing kept twice.
  ASSERT_EQ(tool("receive --output-dir answers sobre.xml", &out), 0) << err();
  EXPECT_NE(out.find("rejected S20"), std::string::npos) << out;
  EXPECT_EQ(answers().size(), 3u);
  EXPECT_EQ(answers("<Motivo>S20</Motivo>").size(), 1u);
  ASSERT_EQ(tool("received", &out), 0) << err();
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2);
}

TEST_F(ReceiveCliTest, WrongCommandLinesAreUsageErrors) {
  const char* lines[] = {"receive", "receive --reject 111:A:1=E02 x.xml", "receive --reject nada x.xml",
                         "received --from 12", "received --date ayer", "received x.xml"};
  for (const char* line : lines) EXPECT_EQ(tool(line), 2) << line;
  EXPECT_EQ(tool("receive --output-dir no-such-folder x.xml"), 1);
  std::string out;
  ASSERT_EQ(tool("receive --help", &out), 0);
  EXPECT_NE(out.find("--reject TYPE:SERIE:NRO=E2x"), std::string::npos) << out;
}

// Killed at any point, then run again on the same files: every envelope is
// kept once, every one has its answers (AS) once, and none received before
// the kill is received twice.
TEST_F(ReceiveCliTest, AKillDuringReceiveLosesNoEnvelopeAndAnswersNoneTwice) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  constexpr int kEnvelopes = 20;
  std::string files;
  for (int k = 1; k <= kEnvelopes; ++k) {
    EnvelopeShape shape;
    shape.idemisor = std::to_string(k);
    shape.cfes = 1;
    // Every envelope holds the e-Factura A 101: kept from the first, E02 in the others.
    writeText(scratch.file("s" + std::to_string(k) + ".xml"), envelope(shape));
    files += " s" + std::to_string(k) + ".xml";
  }
  for (const char* delay : {"0.03", "0.1", "0.2"}) {
    SCOPED_TRACE(delay);
    std::error_code ec;
    fs::remove_all(scratch.file("answers"), ec);
    fs::create_directories(scratch.file("answers"));
    fs::remove(scratch.file("outbox.db"), ec);
    fs::remove(scratch.file("outbox.db-wal"), ec);
    fs::remove(scratch.file("outbox.db-shm"), ec);
    // The first run killed part-way.
    const std::string command = "XCRYPTO_STORE=sqlite:" + scratch.file("outbox.db") + " XCRYPTO_SCHEMA_DIR=" +
                                dgiSchemas() + " " + XCRYPTO_CLI + " --cert " + pki.company.pem +
                                " --password-file clave.txt receive --output-dir answers" + files;
    run("(" + command + " >first.txt 2>&1 & pid=$!; sleep " + delay + "; kill -9 $pid; wait $pid) >/dev/null 2>&1");
    const std::size_t answeredBefore = answers("<Estado>AS</Estado>").size();
    // Run again on every file.
    std::string out;
    EXPECT_EQ(tool("receive --output-dir answers" + files, &out), 0) << err();
    // Each envelope answered AS exactly once (the files of one envelope bear
    // its number, IDReceptor, in the ACKSobre's name).
    EXPECT_EQ(answers("<Estado>AS</Estado>").size(), static_cast<std::size_t>(kEnvelopes));
    // Those answered before the kill got S20 in the second run, and only they
    // (but the one whose answers were written and not yet recorded as
    // delivered, whose answers were written again as they were).
    const std::size_t duplicates = answers("<Motivo>S20</Motivo>").size();
    EXPECT_LE(duplicates, answeredBefore);
    EXPECT_GE(duplicates + 1, answeredBefore);
    // One CFE kept (the first envelope's), the others E02.
    ASSERT_EQ(tool("received", &out), 0) << err();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_EQ(answers("<Motivo>E02</Motivo>").size(), static_cast<std::size_t>(kEnvelopes - 1));
  }
}

}  // namespace

// The tool's receive and received: the answers written under DGI's names and
// kept in the store, a commercial rejection, an envelope received again,
// the listing in text and JSON; and receive killed (SIGKILL) at any point
// loses no envelope and answers none twice; an e-mail message that carries
// an envelope is received, and so is each unread message of a Maildir, one
// read only once what it carries is kept (a kill loses none).
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "mail/mail.h"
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
  // message gives an e-mail message of the provider's that carries `xml`
  // as the attachment `name` (or, with no name, a text file only).
  std::string message(const std::string& xml, const std::string& name) {
    xc::mail::Message m;
    m.from = "facturas@proveedor.com.uy";
    m.to = {"compras@empresa.com.uy"};
    m.subject = "CFE " + name;
    if (name.empty())
      m.attachments.push_back({"nota.txt", "Hola", "text/plain"});
    else
      m.attachments.push_back({name, xml, "application/xml"});
    std::string why;
    const std::string text = xc::mail::composeMessage(m, why);
    EXPECT_FALSE(text.empty()) << why;
    return text;
  }
  // envelopeNumbered gives a provider's envelope `idemisor` of one CFE, its
  // e-Factura A numbered 200 + idemisor.
  std::string envelopeNumbered(int idemisor) {
    EnvelopeShape shape;
    shape.idemisor = std::to_string(idemisor);
    shape.cfes = 1;
    shape.editCfe = [idemisor](int, std::string& cfe) {
      const size_t at = cfe.find("<Nro>101</Nro>");
      if (at != std::string::npos) cfe.replace(at, 14, "<Nro>" + std::to_string(200 + idemisor) + "</Nro>");
    };
    return envelope(shape);
  }
  // maildir makes the Maildir `name` holding each message as a new one.
  void maildir(const std::string& name, const std::vector<std::string>& messages) {
    for (const char* sub : {"new", "cur", "tmp"}) fs::create_directories(scratch.file(name + "/" + sub));
    for (std::size_t k = 0; k < messages.size(); ++k) {
      const std::string n = std::to_string(1000 + k);
      writeText(scratch.file(name + "/new/1700000" + n + ".M" + n + ".test"), messages[k]);
    }
  }
  std::size_t filesIn(const std::string& dir) {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(scratch.file(dir))) n += e.is_regular_file() ? 1 : 0;
    return n;
  }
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
  EXPECT_NE(out.find("sobre.xml: envelope 7 of 217777770013: received, 1 of 2 CFEs accepted; 111:A:102 E22"),
            std::string::npos)
      << out;
  const auto written = answers();
  ASSERT_EQ(written.size(), 2u);
  for (const auto& name : written) {
    const std::string text = xc::readstringfromfile(scratch.file("answers/" + name));
    checkedByPeers(text, name.starts_with("ME_") ? "ACKCFE_Partes.xsd" : "ACKSobre.xsd");
  }

  ASSERT_EQ(tool("received", &out), 0) << err();
  EXPECT_NE(out.find("217777770013 111 A 102 "), std::string::npos) << out;
  EXPECT_NE(out.find(" UYU 122.00 rejected BE E22\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" UYU 122.00 accepted AE\n"), std::string::npos) << out;
  ASSERT_EQ(tool("received --from 217777770013 --json", &out), 0) << err();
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

TEST_F(ReceiveCliTest, AnEMailMessageThatCarriesAnEnvelopeIsReceived) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  writeText(scratch.file("mensaje.eml"), message(envelope(), "Sob_217777770013_20250101_7.xml"));
  std::string out;
  ASSERT_EQ(tool("receive --output-dir answers --reject 111:A:102=E22 mensaje.eml", &out), 0) << err();
  EXPECT_NE(out.find("mensaje.eml (Sob_217777770013_20250101_7.xml): envelope 7 of 217777770013: received, 1 of 2 CFEs "
                     "accepted; 111:A:102 E22"),
            std::string::npos)
      << out;
  EXPECT_EQ(answers().size(), 2u);
  for (const auto& name : answers())
    checkedByPeers(xc::readstringfromfile(scratch.file("answers/" + name)),
                   name.starts_with("ME_") ? "ACKCFE_Partes.xsd" : "ACKSobre.xsd");
  ASSERT_EQ(tool("received", &out), 0) << err();
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;

  // A message that carries no envelope, and one that cannot be read, are refused.
  writeText(scratch.file("nota.eml"), message("", ""));
  EXPECT_EQ(tool("receive --output-dir answers nota.eml"), 1);
  EXPECT_NE(err().find("carries no envelope"), std::string::npos) << err();
  std::string broken = message(envelope(), "Sob.xml");
  broken.resize(broken.rfind("--"));  // its closing line cut off
  writeText(scratch.file("roto.eml"), broken);
  EXPECT_EQ(tool("receive --output-dir answers roto.eml"), 1);
  EXPECT_NE(err().find("the message cannot be read"), std::string::npos) << err();
  EXPECT_EQ(answers().size(), 2u);
}

TEST_F(ReceiveCliTest, AMaildirsUnreadMessagesAreReceivedOnceAndMarkedRead) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  maildir("Maildir", {message(envelopeNumbered(1), "Sob_1.xml"), message("", ""), message(envelopeNumbered(2), "Sob_2.xml")});
  std::string out;
  ASSERT_EQ(tool("receive --output-dir answers --maildir Maildir", &out), 0) << err();
  EXPECT_NE(out.find("(Sob_1.xml): envelope 1 of 217777770013: received, 1 of 1 CFEs accepted"), std::string::npos) << out;
  EXPECT_NE(out.find("(Sob_2.xml): envelope 2 of 217777770013: received, 1 of 1 CFEs accepted"), std::string::npos) << out;
  EXPECT_NE(err().find("carries no envelope nor annulment notice (left unread)"), std::string::npos) << err();
  EXPECT_EQ(answers("<Estado>AS</Estado>").size(), 2u);
  // The two envelopes' messages read (cur/, flag S), the note left unread in new/.
  EXPECT_EQ(filesIn("Maildir/new"), 1u);
  EXPECT_EQ(filesIn("Maildir/cur"), 2u);
  for (const auto& e : fs::directory_iterator(scratch.file("Maildir/cur")))
    EXPECT_TRUE(e.path().filename().string().ends_with(":2,S")) << e.path();

  // Again: nothing received twice, nothing answered again.
  ASSERT_EQ(tool("receive --output-dir answers --maildir Maildir", &out), 0) << err();
  EXPECT_EQ(out.find("envelope"), std::string::npos) << out;
  EXPECT_EQ(answers().size(), 4u);
  ASSERT_EQ(tool("received", &out), 0) << err();
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;

  EXPECT_EQ(tool("receive --output-dir answers --maildir nowhere"), 1);
  EXPECT_NE(err().find("--maildir nowhere"), std::string::npos) << err();
}

TEST_F(ReceiveCliTest, AKillDuringAMaildirsReceiveLosesNoMessageAndAnswersNoneTwice) {
  XCTEST_SKIP_WITHOUT_DGI_MATERIAL();
  constexpr int kMessages = 16;
  std::vector<std::string> messages;
  for (int k = 1; k <= kMessages; ++k) messages.push_back(message(envelopeNumbered(k), "Sob_" + std::to_string(k) + ".xml"));
  for (const char* delay : {"0.01", "0.04", "0.08"}) {
    SCOPED_TRACE(delay);
    std::error_code ec;
    for (const char* gone : {"answers", "Maildir"}) fs::remove_all(scratch.file(gone), ec);
    fs::create_directories(scratch.file("answers"));
    for (const char* gone : {"outbox.db", "outbox.db-wal", "outbox.db-shm"}) fs::remove(scratch.file(gone), ec);
    maildir("Maildir", messages);
    const std::string command = "XCRYPTO_STORE=sqlite:" + scratch.file("outbox.db") + " XCRYPTO_SCHEMA_DIR=" +
                                dgiSchemas() + " " + XCRYPTO_CLI + " --cert " + pki.company.pem +
                                " --password-file clave.txt receive --output-dir answers --maildir Maildir";
    run("(" + command + " >first.txt 2>&1 & pid=$!; sleep " + delay + "; kill -9 $pid; wait $pid) >/dev/null 2>&1");
    const std::size_t readBefore = filesIn("Maildir/cur");
    std::string out;
    EXPECT_EQ(tool("receive --output-dir answers --maildir Maildir", &out), 0) << err();
    // Every message read, every envelope kept and answered AS once (an
    // envelope kept but its message not yet read is answered again as it
    // was, under the same name: still one AS file).
    EXPECT_EQ(filesIn("Maildir/new"), 0u);
    EXPECT_EQ(filesIn("Maildir/cur"), static_cast<std::size_t>(kMessages));
    EXPECT_EQ(answers("<Estado>AS</Estado>").size(), static_cast<std::size_t>(kMessages));
    EXPECT_LE(answers("<Motivo>S20</Motivo>").size(), 1u) << "read before the kill: " << readBefore;
    ASSERT_EQ(tool("received", &out), 0) << err();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), kMessages) << out;
  }
}

}  // namespace

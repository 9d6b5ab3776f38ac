// mail send and mail read against a loopback SMTP server (Python's aiosmtpd)
// writing to a Maildir, and --to-ruc with DGI's consultation service
// answered by a loopback HTTPS server.
#include <gtest/gtest.h>

#include <filesystem>

#include "capture.h"
#include "cli_fixture.h"
#include "loopback_server.h"
#include "loopback_smtp.h"
#include "mail/mail.h"
#include "platform/files.h"

namespace {

namespace fs = std::filesystem;

// The server is made at the first call and then shared until the process ends, so a run that never
// asks for it does not start it.
xctest::LoopbackServer& dgi() {
  static xctest::LoopbackServer s(xctest::LoopbackServer::Kind::kHttps);
  return s;
}

// DGI's answer to ruc-mail: two addresses, one the server refuses when asked.
xctest::CannedReply asDgi(const xctest::ReceivedRequest&) {
  // The request is not looked at: whatever is asked gets this same reply.
  return {200, "text/xml; charset=utf-8",
          "<?xml version=\"1.0\" encoding=\"utf-8\"?><SOAP-ENV:Envelope "
          "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>"
          "<Rucemisoresmail><RUC>214563210012</RUC><MAIL>cfe@nandu.com.uy</MAIL></Rucemisoresmail>"
          "</SOAP-ENV:Body></SOAP-ENV:Envelope>"};
}

class MailCliTest : public xctest::CliFixture {
 protected:
  void SetUp() override {
    // The skip returns from SetUp before anything is started, and the test body does not run.
    if (xc::test::LoopbackSmtp::pythonWithAiosmtpd().empty())
      GTEST_SKIP() << "python3 with aiosmtpd (Debian's python3-aiosmtpd) is not installed";
    // This override replaces the base's SetUp, so it has to be called by hand.
    CliFixture::SetUp();
    maildir = scratch.file("maildir");
    smtp = std::make_unique<xc::test::LoopbackSmtp>(maildir);
    ASSERT_TRUE(smtp->started());
    // An envelope with bytes a text transfer would spoil.
    envelope = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<EnvioCFE_entreEmpresas>\xC3\xB1\n.\n\r\n";
    // The envelope mixes CRLF with bare LF, has a two-byte UTF-8 letter and a line with a lone
    // dot, which is how SMTP marks the end of a message. The run of 2000 characters exceeds SMTP's
    // limit of 998 per line.
    envelope += std::string(2000, 'x') + "</EnvioCFE_entreEmpresas>";
    xctest::writeText(scratch.file("Sob_211003420017_20270105_1.xml"), envelope);
    // This comes after the server's start because it needs its URL. The trailing space separates
    // it from the command.
    env = "env XCRYPTO_SMTP_URL=" + smtp->url() + " XCRYPTO_MAIL_FROM=fe@proveedor.com.uy XCRYPTO_SMTP_TLS=none ";
  }
  std::string maildir, envelope, env;
  // A pointer, because the server can be made only in SetUp, once maildir is set. As a member of
  // the derived class it is destroyed before the base's members.
  std::unique_ptr<xc::test::LoopbackSmtp> smtp;
};

TEST_F(MailCliTest, ASentEnvelopeIsReadOnceByteForByte) {
  std::string out;
  ASSERT_EQ(runCli(env, "mail send --to recepcion@comprador.com.uy Sob_211003420017_20270105_1.xml", &out), 0)
      << err();
  EXPECT_EQ(out, "sent Sob_211003420017_20270105_1.xml to recepcion@comprador.com.uy\n");
  // Reading uses cli() without env: it works on the folder and needs no SMTP settings.
  ASSERT_EQ(cli("mail read " + maildir + " --output-dir recibidos", &out), 0) << err();
  EXPECT_EQ(out, "recibidos/Sob_211003420017_20270105_1.xml\n");
  EXPECT_EQ(xc::platform::readFile(scratch.file("recibidos/Sob_211003420017_20270105_1.xml")), envelope);
  // Read once: a second reading takes nothing.
  ASSERT_EQ(cli("mail read " + maildir + " --output-dir recibidos", &out), 0) << err();
  EXPECT_EQ(out, "");
  // The same envelope again: its file does not overwrite the first.
  ASSERT_EQ(runCli(env, "mail send --to recepcion@comprador.com.uy Sob_211003420017_20270105_1.xml"), 0) << err();
  ASSERT_EQ(cli("mail read " + maildir + " --output-dir recibidos", &out), 0) << err();
  // The suffix goes before the extension, so the second copy is still an .xml file.
  EXPECT_EQ(out, "recibidos/Sob_211003420017_20270105_1-2.xml\n");
}

TEST_F(MailCliTest, ToRucSendsToTheAddressDgiGives) {
  dgi().respond(asDgi);
  std::string out;
  // The CA bundle lets the tool accept the loopback server's certificate, and the URL sends the
  // consultation there instead of to DGI.
  const std::string withDgi = env + "XCRYPTO_CA_BUNDLE=" + xctest::serverCaPem() +
                              " XCRYPTO_CONSULTATION_URL=" + dgi().url("/efactura/ws_consultas") + " ";
  ASSERT_EQ(runCli(withDgi, kCert + "mail send --to-ruc 214563210012 --subject Sobre Sob_211003420017_20270105_1.xml",
                   &out),
            0)
      << err();
  EXPECT_EQ(out, "sent Sob_211003420017_20270105_1.xml to cfe@nandu.com.uy\n");
  std::vector<xc::mail::MaildirEntry> got;
  std::string why;
  // The message is read through the library because the output of mail read shows only file names,
  // not the recipient and subject checked here.
  ASSERT_TRUE(xc::mail::unreadMessages(maildir, got, why)) << why;
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].message.to, "cfe@nandu.com.uy");
  EXPECT_EQ(got[0].message.subject, "Sobre");
}

TEST_F(MailCliTest, ARefusalAndAWrongCommandLineSayWhy) {
  std::string out;
  EXPECT_EQ(runCli(env, "mail send --to refused@comprador.com.uy Sob_211003420017_20270105_1.xml", &out), 1);
  EXPECT_EQ(out, "");
  EXPECT_NE(err().find("550"), std::string::npos) << err();
  EXPECT_EQ(runCli(env, "mail send Sob_211003420017_20270105_1.xml"), 2);
  // Inside the single quotes the shell passes a real newline, so the address would add a Bcc
  // header of its own to the message. It is refused with status 1, as a bad value and not as wrong
  // usage.
  EXPECT_EQ(runCli(env, "mail send --to 'a@b.uy\nBcc: c@d.uy' Sob_211003420017_20270105_1.xml"), 1);
  EXPECT_NE(err().find("not an address"), std::string::npos) << err();
  EXPECT_EQ(runCli(env, "mail send --to a@b.uy --to-ruc 214563210012 x.xml"), 2);
  EXPECT_EQ(runCli(env, "mail fetch"), 2);
  EXPECT_EQ(cli("mail read " + scratch.file("none")), 1);
}

TEST_F(MailCliTest, ABrokenMessageIsSaidAndMarkedRead) {
  // No message has been delivered in this test, so the folder for new mail is made here.
  fs::create_directories(maildir + "/new");
  xctest::writeText(maildir + "/new/1.1_1.host",
                    "From: a@b.uy\r\nContent-Type: multipart/mixed; boundary=x\r\n\r\n--x\r\n"
                    "Content-Type: application/xml\r\nContent-Transfer-Encoding: base64\r\n\r\n*not base64*\r\n--x--\r\n");
  std::string out;
  EXPECT_EQ(cli("mail read " + maildir, &out), 1);
  EXPECT_EQ(out, "");
  EXPECT_NE(err().find("is broken: an attachment's Base64 text does not decode"), std::string::npos) << err();
  // The move to cur with the Maildir flag S (seen) is what lets the next reading succeed: the
  // broken message is not met again.
  EXPECT_TRUE(fs::exists(maildir + "/cur/1.1_1.host:2,S"));
  EXPECT_EQ(cli("mail read " + maildir, &out), 0) << err();
}

}  // namespace

// A message sent over SMTP to a loopback server (Python's aiosmtpd) arrives
// with its attachment byte for byte; a refusal is a failure with the
// server's code; the password is used and never shown.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "environment_guard.h"
#include "mail/mail.h"
#include "platform/files.h"
#include "platform/settings.h"
#include "loopback_server.h"
#include "loopback_smtp.h"

namespace {

namespace fs = std::filesystem;
using xc::test::LoopbackSmtp;

// A macro and not a function, because GTEST_SKIP returns from the function it stands in. The
// do/while makes it one statement that takes a semicolon.
#define SKIP_WITHOUT_AIOSMTPD()                                                             \
  do {                                                                                      \
    if (LoopbackSmtp::pythonWithAiosmtpd().empty())                                         \
      GTEST_SKIP() << "python3 with aiosmtpd (Debian's python3-aiosmtpd) is not installed"; \
  } while (0)

// Bytes that a mail path is apt to change: the values 0 to 250 in turn (i = 251 starts again at
// 0), among them NUL and bare CR and LF, then a line of a single dot, which ends the data in SMTP,
// and more lines that begin with a dot. The result is the same at each call, so the tests compare
// what arrives with a second call.
std::string envelopeBytes() {
  std::string bytes = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<EnvioCFE_entreEmpresas>";
  for (int i = 0; i < 3000; ++i) bytes += static_cast<char>(i % 251);
  bytes += "\r\n.\r\n..\n.x</EnvioCFE_entreEmpresas>";
  return bytes;
}

xc::mail::Message envelopeMessage(std::vector<std::string> to) {
  xc::mail::Message m;
  m.from = "facturacion@proveedor.com.uy";
  m.to = std::move(to);
  m.subject = "Sob_211003420017_20270105_1.xml";
  m.attachments = {{"Sob_211003420017_20270105_1.xml", envelopeBytes(), "application/xml"}};
  return m;
}

// "none" fits a server started without TLS; the STARTTLS test sets "required" over it.
xc::mail::SmtpOptions loopback(const LoopbackSmtp& server) {
  xc::mail::SmtpOptions o;
  o.url = server.url();
  o.tls = "none";
  o.timeoutSeconds = 60;  // a bound on a broken test, never reached by a working one
  return o;
}

// Nothing is marked read here, so the list holds what has arrived in the maildir so far, and a
// later call counts it again. EXPECT and not ASSERT, since a fatal assertion cannot stand in a
// function that returns a value.
std::vector<xc::mail::MaildirEntry> delivered(const std::string& maildir) {
  std::vector<xc::mail::MaildirEntry> out;
  std::string why;
  EXPECT_TRUE(xc::mail::unreadMessages(maildir, out, why)) << why;
  return out;
}

class MailSmtp : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes first, so that a machine without the server skips the test instead of failing it;
    // after a skip in SetUp the test's body does not run.
    SKIP_WITHOUT_AIOSMTPD();
    ASSERT_TRUE(dir.ok());
    maildir = dir.path() + "/maildir";
  }
  xctest::EnvironmentGuard guard{xctest::copyOfDefault()};
  // A test's server is a local of its body and so ends before this directory, which holds its
  // maildir, is removed.
  xc::platform::TempDir dir{"xcrypto-smtp"};
  std::string maildir;
};

TEST_F(MailSmtp, TheMessageArrivesWithItsAttachmentByteForByte) {
  LoopbackSmtp server(maildir);
  ASSERT_TRUE(server.started());
  const auto sent = xc::mail::sendMessage(envelopeMessage({"recepcion@comprador.com.uy", "copia@comprador.com.uy"}),
                                          loopback(server));
  ASSERT_TRUE(sent.sent) << sent.why;
  EXPECT_EQ(sent.smtpCode, 250);
  const auto got = delivered(maildir);
  // Two recipients and one message in the maildir: both were served by a single delivery.
  ASSERT_EQ(got.size(), 1u);
  const auto& message = got[0].message;
  EXPECT_EQ(message.error, "");
  EXPECT_EQ(message.from, "facturacion@proveedor.com.uy");
  EXPECT_EQ(message.subject, "Sob_211003420017_20270105_1.xml");
  ASSERT_EQ(message.attachments.size(), 1u);
  EXPECT_EQ(message.attachments[0].name, "Sob_211003420017_20270105_1.xml");
  EXPECT_EQ(message.attachments[0].content, envelopeBytes());
}

TEST_F(MailSmtp, TheSettingsGiveTheServerAndTheSender) {
  LoopbackSmtp server(maildir);
  ASSERT_TRUE(server.started());
  auto message = envelopeMessage({"recepcion@comprador.com.uy"});
  // Cleared so that the sender has to come from the settings. The steps below supply one setting
  // at a time and meet the next obstacle: the URL, then the sender, then TLS.
  message.from.clear();
  // Without a server or a sender nothing is sent, and the result says which setting.
  auto sent = xc::mail::sendMessage(message);
  EXPECT_FALSE(sent.sent);
  EXPECT_NE(sent.why.find("XCRYPTO_SMTP_URL"), std::string::npos) << sent.why;
  xc::platform::updateSettings([&](xc::platform::Settings& s) { s.smtpUrl = server.url(); });
  sent = xc::mail::sendMessage(message);
  EXPECT_NE(sent.why.find("XCRYPTO_MAIL_FROM"), std::string::npos) << sent.why;
  xc::platform::updateSettings([&](xc::platform::Settings& s) { s.mailFrom = "fe@proveedor.com.uy"; });
  // TLS required by default: a server that offers none is refused.
  sent = xc::mail::sendMessage(message);
  EXPECT_FALSE(sent.sent);
  // None of the three attempts so far has left a message.
  EXPECT_TRUE(delivered(maildir).empty());
  xc::platform::updateSettings([&](xc::platform::Settings& s) { s.smtpTls = "none"; });
  sent = xc::mail::sendMessage(message);
  ASSERT_TRUE(sent.sent) << sent.why;
  const auto got = delivered(maildir);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].message.from, "fe@proveedor.com.uy");
}

TEST_F(MailSmtp, ARefusedRecipientIsAFailureWithTheServersCode) {
  LoopbackSmtp server(maildir);
  ASSERT_TRUE(server.started());
  const auto sent =
      xc::mail::sendMessage(envelopeMessage({"recepcion@comprador.com.uy", "refused@comprador.com.uy"}), loopback(server));
  EXPECT_FALSE(sent.sent);
  EXPECT_EQ(sent.smtpCode, 550);
  EXPECT_NE(sent.reply.find("mailbox unavailable"), std::string::npos) << sent.reply;
  EXPECT_NE(sent.why.find("550"), std::string::npos) << sent.why;
  // The first recipient is a good one, yet it gets nothing either: one refusal stops the whole
  // message.
  EXPECT_TRUE(delivered(maildir).empty());
}

TEST_F(MailSmtp, ThePasswordComesFromItsFileAndIsNeverShown) {
  const std::string password = "s3creto-de-prueba";
  LoopbackSmtp server(maildir, "facturacion:" + password);
  ASSERT_TRUE(server.started());
  const std::string passwordFile = dir.path() + "/smtp-clave.txt";
  // The line end in the file is not part of the password: the last login below works with it.
  std::ofstream(passwordFile) << password << "\n";
  const std::string wrongFile = dir.path() + "/otra-clave.txt";
  // The wrong password begins with the right one, so the searches below for the right one would
  // also find a leak of the wrong one.
  std::ofstream(wrongFile) << password << "-no\n";

  auto options = loopback(server);
  options.user = "facturacion";
  // Without a login the server takes nothing.
  auto sent = xc::mail::sendMessage(envelopeMessage({"recepcion@comprador.com.uy"}), loopback(server));
  EXPECT_FALSE(sent.sent);
  options.passwordFile = wrongFile;
  sent = xc::mail::sendMessage(envelopeMessage({"recepcion@comprador.com.uy"}), options);
  EXPECT_FALSE(sent.sent);
  EXPECT_EQ(sent.smtpCode, 535) << sent.why;
  EXPECT_EQ(sent.why.find(password), std::string::npos) << sent.why;
  EXPECT_EQ(sent.reply.find(password), std::string::npos) << sent.reply;
  options.passwordFile = dir.path() + "/none.txt";
  sent = xc::mail::sendMessage(envelopeMessage({"recepcion@comprador.com.uy"}), options);
  EXPECT_NE(sent.why.find("password file cannot be read"), std::string::npos) << sent.why;
  options.passwordFile = passwordFile;
  sent = xc::mail::sendMessage(envelopeMessage({"recepcion@comprador.com.uy"}), options);
  ASSERT_TRUE(sent.sent) << sent.why;
  // Of the four attempts the last alone has arrived.
  EXPECT_EQ(delivered(maildir).size(), 1u);
}

// STARTTLS required: the message and the login go over TLS, to a server
// whose certificate the CA bundle vouches for; without the bundle the
// server is not trusted and nothing is sent.
TEST_F(MailSmtp, StartTlsWithTheCaBundle) {
  const std::string password = "clave-sobre-tls";
  LoopbackSmtp server(maildir, "facturacion:" + password, true);
  ASSERT_TRUE(server.started());
  const std::string passwordFile = dir.path() + "/smtp-clave.txt";
  std::ofstream(passwordFile) << password << "\n";
  auto options = loopback(server);
  options.tls = "required";
  options.user = "facturacion";
  options.passwordFile = passwordFile;
  auto sent = xc::mail::sendMessage(envelopeMessage({"recepcion@comprador.com.uy"}), options);
  EXPECT_FALSE(sent.sent);
  EXPECT_EQ(sent.why.find(password), std::string::npos) << sent.why;
  // The bundle is all that changes between the attempt that failed and the one that passes.
  xc::platform::updateSettings([](xc::platform::Settings& s) { s.caBundle = xctest::serverCaPem(); });
  sent = xc::mail::sendMessage(envelopeMessage({"recepcion@comprador.com.uy"}), options);
  ASSERT_TRUE(sent.sent) << sent.why;
  const auto got = delivered(maildir);
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].message.attachments.size(), 1u);
  EXPECT_EQ(got[0].message.attachments[0].content, envelopeBytes());
  // A bundle that cannot be read says so.
  xc::platform::updateSettings([&](xc::platform::Settings& s) { s.caBundle = dir.path() + "/none.pem"; });
  // The same server took a message a moment ago with the same options, so this failure comes from
  // the bundle.
  sent = xc::mail::sendMessage(envelopeMessage({"recepcion@comprador.com.uy"}), options);
  EXPECT_FALSE(sent.sent);
  EXPECT_NE(sent.why.find("the CA bundle"), std::string::npos) << sent.why;
}

// Needs no fixture and no server: a reason that speaks of the URL, the TLS word or the recipient,
// and not of a connection, shows that the check came first.
TEST(MailSend, WhatCannotLeaveIsRefusedBeforeAnyConnection) {
  struct Case {
    const char* what;
    std::string url;
    std::string tls;
    std::vector<std::string> to;
    const char* why;
  };
  // The last row carries a CRLF inside the address: written into the command as it stands, it
  // would end the RCPT TO line and add a second recipient.
  const Case cases[] = {
      {"an HTTP URL", "http://127.0.0.1:1", "none", {"a@b.uy"}, "neither smtp:// nor smtps://"},
      {"a file URL", "file:///etc/passwd", "none", {"a@b.uy"}, "neither smtp:// nor smtps://"},
      {"an unknown TLS word", "smtp://127.0.0.1:1", "sometimes", {"a@b.uy"}, "smtpTls takes"},
      {"an injected recipient", "smtp://127.0.0.1:1", "none", {"a@b.uy>\r\nRCPT TO:<c@d.uy"}, "recipient"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    xc::mail::SmtpOptions o;
    o.url = c.url;
    o.tls = c.tls;
    const auto sent = xc::mail::sendMessage(envelopeMessage(c.to), o);
    EXPECT_FALSE(sent.sent);
    EXPECT_NE(sent.why.find(c.why), std::string::npos) << sent.why;
  }
}

}  // namespace

// The message as it leaves: its headers, its attachments byte for byte, and
// what it refuses (a line break in a header value, an address not of its form).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/mail.h"
#include "mail/mime_text.h"

namespace {

using xc::mail::Attachment;
using xc::mail::composeMessage;
using xc::mail::Message;
using xc::mail::readMessage;

// Every byte value, twice, and a long run: what Base64 must carry exactly.
std::string allBytes() {
  std::string bytes;
  for (int round = 0; round < 2; ++round)
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  bytes += std::string(5000, 'x') + "\r\n.\r\n" + "<?xml version=\"1.0\"?>";
  return bytes;
}

Message sample() {
  Message m;
  m.from = "facturacion@proveedor.com.uy";
  m.to = {"recepcion@comprador.com.uy"};
  m.subject = "Sob_211003420017_20270105_1.xml";
  m.attachments = {{"Sob_211003420017_20270105_1.xml", "<EnvioCFE_entreEmpresas/>", "application/xml"}};
  return m;
}

TEST(MailCompose, TheAttachmentsReadBackByteForByte) {
  Message m = sample();
  m.to.push_back("otra@comprador.com.uy");
  m.attachments.push_back({"M_1_Sob_211003420017_20270105_1.xml", allBytes(), "application/xml"});
  std::string why;
  const std::string text = composeMessage(m, why);
  ASSERT_FALSE(text.empty()) << why;
  const auto read = readMessage(text);
  EXPECT_EQ(read.error, "");
  ASSERT_EQ(read.attachments.size(), 2u);
  EXPECT_EQ(read.attachments[0].name, m.attachments[0].name);
  EXPECT_EQ(read.attachments[0].content, m.attachments[0].content);
  EXPECT_EQ(read.attachments[1].name, m.attachments[1].name);
  EXPECT_EQ(read.attachments[1].contentType, "application/xml");
  EXPECT_EQ(read.attachments[1].content, allBytes());
  EXPECT_EQ(read.from, m.from);
  EXPECT_EQ(read.subject, m.subject);
  EXPECT_EQ(read.to, "recepcion@comprador.com.uy, otra@comprador.com.uy");
  EXPECT_FALSE(read.date.empty());
  EXPECT_TRUE(read.messageId.ends_with("@proveedor.com.uy>")) << read.messageId;
}

TEST(MailCompose, LinesEndInCrlfAndStayShort) {
  Message m = sample();
  m.attachments[0].content = allBytes();
  m.text = "Adjunto el sobre.\nUn saludo, \xC3\xA1rea de facturaci\xC3\xB3n. " + std::string(300, 'y');
  std::string why;
  const std::string text = composeMessage(m, why);
  ASSERT_FALSE(text.empty()) << why;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    ASSERT_NE(end, std::string::npos) << "the message does not end with a line break";
    ASSERT_GT(end, at) << "a bare LF at " << end;
    EXPECT_EQ(text[end - 1], '\r') << "a bare LF at " << end;
    EXPECT_LE(end - at, 78u) << text.substr(at, end - at);
    at = end + 1;
  }
  for (const char* header : {"\r\nFrom: ", "\r\nTo: ", "\r\nSubject: ", "\r\nDate: ", "\r\nMessage-ID: <",
                             "\r\nMIME-Version: 1.0\r\n", "Content-Type: multipart/mixed; boundary=",
                             "Content-Disposition: attachment; filename=\"Sob_211003420017_20270105_1.xml\""})
    EXPECT_NE(("\r\n" + text).find(header), std::string::npos) << header;
}

TEST(MailCompose, ANonAsciiSubjectIsEncoded) {
  Message m = sample();
  m.subject = "Anulaci\xC3\xB3n de CFE";  // UTF-8
  std::string why;
  const std::string text = composeMessage(m, why);
  ASSERT_FALSE(text.empty()) << why;
  EXPECT_NE(text.find("Subject: =?UTF-8?B?"), std::string::npos);
  m.subject = "Anulaci\xF3n de CFE";  // Latin-1
  EXPECT_NE(composeMessage(m, why).find("Subject: =?ISO-8859-1?B?"), std::string::npos);
}

// A header value given by the caller never makes a header of its own.
TEST(MailCompose, HeaderInjectionIsRefused) {
  struct Case {
    const char* what;
    void (*spoil)(Message&);
  };
  const Case cases[] = {
      {"subject CRLF", [](Message& m) { m.subject = "hola\r\nBcc: espia@otro.com"; }},
      {"subject LF", [](Message& m) { m.subject = "hola\nBcc: espia@otro.com"; }},
      {"subject CR", [](Message& m) { m.subject = "hola\rBcc: espia@otro.com"; }},
      {"subject NUL", [](Message& m) { m.subject = std::string("hola\0x", 6); }},
      {"date LF", [](Message& m) { m.date = "Tue, 05 Jan 2027 04:49:41 +0000\nBcc: espia@otro.com"; }},
      {"message id CRLF", [](Message& m) { m.messageId = "<a@b>\r\nBcc: espia@otro.com"; }},
      {"from CRLF", [](Message& m) { m.from = "a@b.com\r\nBcc: espia@otro.com"; }},
      {"to LF", [](Message& m) { m.to = {"a@b.com\nBcc: espia@otro.com"}; }},
      {"attachment name LF", [](Message& m) { m.attachments[0].name = "a.xml\nBcc: espia@otro.com"; }},
      {"attachment name quote", [](Message& m) { m.attachments[0].name = "a\".xml"; }},
      {"attachment name folder", [](Message& m) { m.attachments[0].name = "../a.xml"; }},
      {"attachment type CRLF", [](Message& m) { m.attachments[0].contentType = "application/xml\r\nBcc: x"; }},
      {"attachment type parameter", [](Message& m) { m.attachments[0].contentType = "application/xml; x=y"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Message m = sample();
    c.spoil(m);
    std::string why;
    EXPECT_EQ(composeMessage(m, why), "");
    EXPECT_FALSE(why.empty());
  }
}

TEST(MailCompose, NoRecipientOrNoAttachmentIsRefused) {
  std::string why;
  Message m = sample();
  m.to.clear();
  EXPECT_EQ(composeMessage(m, why), "");
  EXPECT_EQ(why, "no recipient");
  m = sample();
  m.attachments.clear();
  EXPECT_EQ(composeMessage(m, why), "");
  EXPECT_EQ(why, "no attachment");
}

TEST(MailCompose, AddressesAreCheckedForForm) {
  struct Case {
    std::string address;
    bool ok;
  };
  const Case cases[] = {
      {"recepcion@comprador.com.uy", true},
      {"a.b+cfe@sub-dominio.example", true},
      {"x@localhost", true},
      {"", false},
      {"sin-arroba", false},
      {"@comprador.com.uy", false},
      {"recepcion@", false},
      {"a..b@c.uy", false},
      {".a@c.uy", false},
      {"a@-c.uy", false},
      {"a@c..uy", false},
      {"a b@c.uy", false},
      {"<a@c.uy>", false},
      {"Nombre <a@c.uy>", false},
      {"a@c.uy,b@d.uy", false},
      {"a@c.uy\r\n", false},
      {"a@c_d.uy", false},
      {std::string(65, 'a') + "@c.uy", false},
      {"a@" + std::string(250, 'c') + ".uy", false},
  };
  for (const Case& c : cases) EXPECT_EQ(xc::mail::isAddress(c.address), c.ok) << c.address;
}

TEST(MailTransferEncodings, RoundTripsAndRefusals) {
  const std::string bytes = allBytes();
  std::string back;
  ASSERT_TRUE(xc::mail::decodeBase64(xc::mail::base64(bytes, 76), back));
  EXPECT_EQ(back, bytes);
  for (size_t n = 0; n < 5; ++n) {
    ASSERT_TRUE(xc::mail::decodeBase64(xc::mail::base64(bytes.substr(0, n), 0), back));
    EXPECT_EQ(back, bytes.substr(0, n));
  }
  for (const char* bad : {"QQ", "QQ=", "Q===", "QQ==QQ==", "QQ*=", "QUJD=", "QUJDRA=x"})
    EXPECT_FALSE(xc::mail::decodeBase64(bad, back)) << bad;

  const std::string text = "l\xC3\xADnea = uno \nsegunda\t\n" + std::string(200, 'z') + " \n";
  ASSERT_TRUE(xc::mail::decodeQuotedPrintable(xc::mail::quotedPrintable(text), back));
  std::string crlf;
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(back, crlf);
  for (const char* bad : {"=G0", "abc=4", "=\x01\x02"}) EXPECT_FALSE(xc::mail::decodeQuotedPrintable(bad, back)) << bad;
}

}  // namespace

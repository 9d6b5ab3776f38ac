// Received messages read: XML files at any depth and in each encoding,
// broken and hostile messages an error and never a crash, and a Maildir
// whose messages are each taken once.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mail/mail.h"
#include "platform/files.h"

namespace {

namespace fs = std::filesystem;
using xc::mail::readMessage;

// The CRLF after the declaration and the two UTF-8 bytes of the ñ show up a decoder that touches
// line ends or the eighth bit: its content no longer equals this.
const std::string kXml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<EnvioCFE_entreEmpresas>\xC3\xB1</EnvioCFE_entreEmpresas>";
// kXml in Base64 and quoted-printable.
const std::string kXmlBase64 =
    "PD94bWwgdmVyc2lvbj0iMS4wIiBlbmNvZGluZz0iVVRGLTgiPz4NCjxFbnZpb0NGRV9lbnRyZUVt\r\n"
    "cHJlc2FzPsOxPC9FbnZpb0NGRV9lbnRyZUVtcHJlc2FzPg==\r\n";
// Each = of the XML is written =3D, and a soft line break (= at the end of a line) falls between
// the two bytes of the ñ, so the decoder has to join =C3 and =B1 across lines.
const std::string kXmlQuoted =
    "<?xml version=3D\"1.0\" encoding=3D\"UTF-8\"?>\r\n<EnvioCFE_entreEmpresas>=C3=\r\n=B1</EnvioCFE_entreEmpresas>";

// Ends with the empty line that closes the header, so whatever the caller appends is the body.
std::string header(const std::string& type) {
  return "From: a@b.uy\r\nTo: c@d.uy\r\nSubject: sobre\r\nMessage-ID: <1@b.uy>\r\nMIME-Version: 1.0\r\n"
         "Content-Type: " + type + "\r\n\r\n";
}

// An empty encoding or disposition leaves its header line out altogether. No line end follows the
// body: multipart() writes the one that belongs to the next boundary line.
std::string part(const std::string& type, const std::string& encoding, const std::string& body,
                 const std::string& disposition = "") {
  std::string out = "Content-Type: " + type + "\r\n";
  if (!encoding.empty()) out += "Content-Transfer-Encoding: " + encoding + "\r\n";
  if (!disposition.empty()) out += "Content-Disposition: " + disposition + "\r\n";
  return out + "\r\n" + body;
}

// The preamble and the epilogue lie outside the parts and must not be read as one. With closed
// false the last delimiter is missing, and the last part runs to the end of the text.
std::string multipart(const std::string& boundary, const std::vector<std::string>& parts, bool closed = true) {
  std::string out = "preamble\r\n";
  for (const auto& p : parts) out += "--" + boundary + "\r\n" + p + "\r\n";
  if (closed) out += "--" + boundary + "--\r\nepilogue\r\n";
  return out;
}

// names and error are judged apart: a message can give an error and still give files, as the row
// without a closing boundary does. An empty name stands for a file that the message does not name.
struct Case {
  const char* what;
  std::string text;
  std::vector<std::string> names;  // of the XML files read, each kXml
  bool error;
};

std::vector<Case> cases() {
  const std::string text = part("text/plain; charset=UTF-8", "7bit", "Adjunto el sobre.");
  const std::string b64 = part("application/xml; name=\"Sob_1.xml\"", "base64", kXmlBase64,
                               "attachment; filename=\"Sob_1.xml\"");
  const std::string inner = "multipart/mixed; boundary=\"inner\"";
  std::vector<Case> out = {
      {"base64 beside a text part", header("multipart/mixed; boundary=\"b1\"") + multipart("b1", {text, b64}),
       {"Sob_1.xml"}, false},
      {"quoted-printable text/xml",
       header("multipart/mixed; boundary=b2") +
           multipart("b2", {text, part("text/xml", "quoted-printable", kXmlQuoted, "attachment; filename=M_1.xml")}),
       {"M_1.xml"}, false},
      {"7bit by its name alone, folder taken off",
       header("multipart/mixed; boundary=b3") +
           multipart("b3", {part("application/octet-stream", "", kXml, "attachment; filename=\"../../x/ME_1.XML\"")}),
       {"ME_1.XML"}, false},
      {"nested multipart",
       header("multipart/mixed; boundary=outer") +
           multipart("outer", {text, "Content-Type: " + inner + "\r\n\r\n" + multipart("inner", {text, b64, b64})}),
       {"Sob_1.xml", "Sob_1.xml"}, false},
      {"RFC 2231 file name", header("multipart/mixed; boundary=b4") +
           multipart("b4", {part("application/xml", "base64", kXmlBase64, "attachment; filename*=UTF-8''Rech_%31.xml")}),
       {"Rech_1.xml"}, false},
      {"the message itself an XML file", header("application/xml") + kXml, {""}, false},
      {"LF line ends", [] {
         // The CRs are dropped from the message alone: the XML travels in Base64, so its own CRLF
         // survives the loop and the decoded content still equals kXml.
         std::string crlf = header("multipart/mixed; boundary=\"b1\"") +
                            multipart("b1", {part("text/plain", "", "x"), part("application/xml", "base64", kXmlBase64)});
         std::string lf;
         for (char c : crlf)
           if (c != '\r') lf += c;
         return lf;
       }(), {""}, false},
      {"no XML at all", header("text/plain") + "hola", {}, false},
      // A part not closed may be cut short: it is not taken.
      {"no closing boundary", header("multipart/mixed; boundary=b5") + multipart("b5", {b64, text}, false),
       {"Sob_1.xml"}, true},
      {"no boundary line", header("multipart/mixed; boundary=b6") + "only text\r\n", {}, true},
      {"multipart without a boundary", header("multipart/mixed") + multipart("b7", {b64}), {}, true},
      {"broken Base64", header("multipart/mixed; boundary=b8") +
           multipart("b8", {part("application/xml", "base64", "PD94bWwg*&^%")}), {}, true},
      {"broken quoted-printable", header("multipart/mixed; boundary=b9") +
           multipart("b9", {part("application/xml", "quoted-printable", "<a>=ZZ</a>")}), {}, true},
      {"unknown encoding", header("multipart/mixed; boundary=b10") +
           multipart("b10", {part("application/xml", "x-uuencode", "begin 644 a.xml")}), {}, true},
      {"not a message", "", {}, true},
  };
  // Nested past the depth bound.
  std::string deep = b64;
  // Wraps from the inside out: d0 holds the Base64 part, d1 holds d0, and d11 is outermost, twelve
  // multiparts around one good attachment. Each level has its own boundary, so no inner line
  // closes an outer one.
  for (int i = 0; i < 12; ++i)
    deep = "Content-Type: multipart/mixed; boundary=d" + std::to_string(i) + "\r\n\r\n" +
           multipart("d" + std::to_string(i), {deep});
  out.push_back({"nested too deep", header("text/plain") + "x", {}, false});
  // deep begins with its own Content-Type line and so has to continue the header, which header()
  // would already have closed with an empty line. The text and the error given in push_back are
  // replaced here.
  out.back().text = "From: a@b.uy\r\n" + deep;
  out.back().error = true;
  return out;
}

TEST(MailReader, CraftedMessages) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    const auto read = readMessage(c.text);
    EXPECT_EQ(!read.error.empty(), c.error) << read.error;
    // A wrong count ends the whole test, since the loop below indexes the attachments by the
    // positions of names.
    ASSERT_EQ(read.attachments.size(), c.names.size());
    for (size_t i = 0; i < c.names.size(); ++i) {
      EXPECT_EQ(read.attachments[i].name, c.names[i]);
      EXPECT_EQ(read.attachments[i].content, kXml);
    }
  }
}

TEST(MailReader, HeadersAreUnfolded) {
  // Subject goes on over two lines, one indented by two spaces and one by a tab; each line end
  // with its indent becomes a single space. The To after it starts at the margin and must be a
  // header of its own.
  const auto read = readMessage("From: a@b.uy\r\nSubject: uno\r\n  dos\r\n\tdos y medio\r\nTo: c@d.uy\r\n"
                                "Content-Type: application/xml\r\n\r\n<a/>");
  EXPECT_EQ(read.error, "");
  EXPECT_EQ(read.subject, "uno dos dos y medio");
  EXPECT_EQ(read.to, "c@d.uy");
}

TEST(MailReader, TheLimitsHold) {
  const std::string text = header("multipart/mixed; boundary=b") +
                           multipart("b", std::vector<std::string>(10, part("application/xml", "", "<a/>")));
  xc::mail::ReadLimits limits;
  EXPECT_EQ(readMessage(text, limits).attachments.size(), 10u);
  // Too many parts keeps what was read: five attachments come back together with the error.
  limits.maxParts = 5;
  auto read = readMessage(text, limits);
  EXPECT_NE(read.error.find("more than 5 parts"), std::string::npos) << read.error;
  EXPECT_EQ(read.attachments.size(), 5u);
  limits = {};
  // One byte under the text's length, so the text is just too long. Here nothing is read, unlike
  // with maxParts.
  limits.maxMessageBytes = text.size() - 1;
  read = readMessage(text, limits);
  EXPECT_NE(read.error.find("longer than"), std::string::npos);
  EXPECT_TRUE(read.attachments.empty());
  limits = {};
  // The first two header lines take 14 and 12 bytes, so 16 runs out in the second.
  limits.maxHeaderBytes = 16;
  EXPECT_NE(readMessage(text, limits).error.find("header longer"), std::string::npos);
}

// Every cut of a message, and every byte of it spoiled in turn: an error or
// a reading, never a crash.
TEST(MailReader, CutAndSpoiledMessagesNeverCrash) {
  xc::mail::Message m;
  m.from = "a@b.uy";
  m.to = {"c@d.uy"};
  m.subject = "s";
  m.attachments = {{"a.xml", kXml, "application/xml"}};
  std::string why;
  const std::string text = xc::mail::composeMessage(m, why);
  ASSERT_FALSE(text.empty()) << why;
  // n runs from 0 to the full length, so the empty text and the whole one are read too. The
  // results are dropped: what counts is that each call returns.
  for (size_t n = 0; n <= text.size(); ++n) (void)readMessage(text.substr(0, n));
  for (size_t i = 0; i < text.size(); ++i) {
    // Characters with a meaning in a header or a body: a line end, the boundary's hyphens, the =
    // of parameters and encodings, the quote and the semicolon, besides a NUL.
    for (char c : {'\0', '\n', '-', '=', '"', ';'}) {
      std::string spoiled = text;
      spoiled[i] = c;
      (void)readMessage(spoiled);
    }
  }
  EXPECT_EQ(readMessage(text).attachments.size(), 1u);
}

// Binary mode keeps the CRLFs as given. The stream is a temporary, so the file is flushed and
// closed when the statement ends, before a test reads it.
void writeFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(MailMaildir, EachMessageIsReadOnce) {
  xc::platform::TempDir dir("xcrypto-maildir");
  ASSERT_TRUE(dir.ok());
  const fs::path root = dir.path();
  for (const char* sub : {"new", "cur", "tmp"}) fs::create_directories(root / sub);
  const std::string message = header("application/xml") + kXml;
  writeFile(root / "new" / "1000.1_1.host", message);
  writeFile(root / "new" / "1001.1_2.host", "broken");
  writeFile(root / "cur" / "0999.1_3.host:2,", message);      // listed, not seen
  writeFile(root / "cur" / "0998.1_4.host:2,FS", message);    // seen: read before
  writeFile(root / "tmp" / "1002.1_5.host", message);         // still being delivered
  writeFile(root / "new" / ".hidden", message);

  std::vector<xc::mail::MaildirEntry> unread;
  std::string why;
  ASSERT_TRUE(xc::mail::unreadMessages(root.string(), unread, why)) << why;
  // Three of six: the seen one, the one in tmp and the one with a leading dot are left out. The
  // order is by file name across both folders, so 0999 of cur comes before 1000 of new.
  ASSERT_EQ(unread.size(), 3u);
  EXPECT_EQ(fs::path(unread[0].path).filename(), "0999.1_3.host:2,");
  EXPECT_EQ(fs::path(unread[1].path).filename(), "1000.1_1.host");
  EXPECT_EQ(fs::path(unread[2].path).filename(), "1001.1_2.host");
  EXPECT_EQ(unread[1].message.attachments.size(), 1u);
  EXPECT_FALSE(unread[2].message.error.empty());
  for (const auto& entry : unread) EXPECT_TRUE(xc::mail::markRead(entry, why)) << why;
  // Marking moves a message from new to cur and adds ":2,S"; one in cur already gets its S after
  // the "2,". The message seen before keeps its name.
  EXPECT_TRUE(fs::exists(root / "cur" / "1000.1_1.host:2,S"));
  EXPECT_TRUE(fs::exists(root / "cur" / "0999.1_3.host:2,S"));
  EXPECT_TRUE(fs::exists(root / "cur" / "0998.1_4.host:2,FS"));
  // A second reader finds it taken; a second reading finds nothing.
  EXPECT_FALSE(xc::mail::markRead(unread[1], why));
  EXPECT_NE(why.find("cannot be marked read"), std::string::npos);
  std::vector<xc::mail::MaildirEntry> again;
  ASSERT_TRUE(xc::mail::unreadMessages(root.string(), again, why)) << why;
  EXPECT_TRUE(again.empty());
}

// Readers at once, each reading and marking what it finds: every message is
// taken by exactly one of them.
TEST(MailMaildir, ReadersAtOnceTakeEachMessageOnce) {
  xc::platform::TempDir dir("xcrypto-maildir");
  const fs::path root = dir.path();
  for (const char* sub : {"new", "cur"}) fs::create_directories(root / sub);
  constexpr int kMessages = 60;
  for (int k = 0; k < kMessages; ++k)
    writeFile(root / "new" / (std::to_string(1000 + k) + ".1_1.host"), header("application/xml") + kXml);
  // Guards taken alone: unread and why belong to each thread, and failures is atomic.
  std::mutex mutex;
  std::map<std::string, int> taken;
  std::atomic<int> failures{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 6; ++r) {
    readers.emplace_back([&] {
      std::vector<xc::mail::MaildirEntry> unread;
      std::string why;
      if (!xc::mail::unreadMessages(root.string(), unread, why)) ++failures;
      for (const auto& entry : unread) {
        // All six readers may list the same message, and markRead decides between them: false is
        // the ordinary end of a lost race, so it is not counted as a failure.
        if (!xc::mail::markRead(entry, why)) continue;  // another reader took it
        std::lock_guard lock(mutex);
        // Keyed by the file name as listed, so a message taken twice would count 2 under one key.
        ++taken[fs::path(entry.path).filename().string()];
      }
    });
  }
  for (auto& t : readers) t.join();
  EXPECT_EQ(failures.load(), 0);
  // Sixty names say that no message was lost, and the count of 1 below says that none was taken
  // twice.
  EXPECT_EQ(taken.size(), static_cast<size_t>(kMessages));
  for (const auto& [name, times] : taken) EXPECT_EQ(times, 1) << name;
  std::vector<xc::mail::MaildirEntry> again;
  std::string why;
  ASSERT_TRUE(xc::mail::unreadMessages(root.string(), again, why)) << why;
  EXPECT_TRUE(again.empty());
}

TEST(MailMaildir, AReadingTakesTheOldestUpToItsBound) {
  xc::platform::TempDir dir("xcrypto-maildir");
  const fs::path root = dir.path();
  for (const char* sub : {"new", "cur"}) fs::create_directories(root / sub);
  // Written from 1005 down to 1001, so the order of writing cannot pass for the order of names.
  for (int k = 5; k >= 1; --k) writeFile(root / "new" / (std::to_string(1000 + k) + ".1_1.host"), header("text/plain") + "x");
  xc::mail::ReadLimits limits;
  limits.maxMessages = 2;
  std::vector<xc::mail::MaildirEntry> unread;
  std::string why;
  ASSERT_TRUE(xc::mail::unreadMessages(root.string(), unread, why, limits)) << why;
  ASSERT_EQ(unread.size(), 2u);
  EXPECT_EQ(fs::path(unread[0].path).filename(), "1001.1_1.host");
  EXPECT_EQ(fs::path(unread[1].path).filename(), "1002.1_1.host");
}

TEST(MailMaildir, AFolderThatIsNoMaildirIsAFailure) {
  xc::platform::TempDir dir("xcrypto-maildir");
  std::vector<xc::mail::MaildirEntry> unread;
  std::string why;
  // False and a reason, where a maildir with no unread mail gives true and an empty list: a caller
  // can tell no mail from no folder.
  EXPECT_FALSE(xc::mail::unreadMessages(dir.path() + "/none", unread, why));
  EXPECT_NE(why.find("cannot be read"), std::string::npos);
}

}  // namespace

// The reader of received messages (readMessage): any text gives a reading
// or an error, never a crash, within its bounds; each XML file read keeps
// its name without a folder part or a control character, and goes back out
// in a composed message and reads back the same bytes.
//
// Input: a control byte (bit 0: small bounds, two levels and eight parts),
// then the message's text.
#include <string>

#include "mail/mail.h"
#include "support.h"

namespace {

using xcfuzz::check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  xcfuzz::Input in(data, size);
  xc::mail::ReadLimits limits;
  if ((in.byte() & 1) != 0) {
    limits.maxDepth = 2;
    limits.maxParts = 8;
    limits.maxHeaderBytes = 256;
  }
  const std::string text(in.rest());
  const xc::mail::ReceivedMessage read = xc::mail::readMessage(text, limits);
  check(read.attachments.size() <= limits.maxParts + 1, "no more files than the parts allowed");
  for (const xc::mail::ReceivedAttachment& a : read.attachments) {
    // Quoted-printable line breaks become CRLF: at most twice the message.
    check(a.content.size() <= 2 * text.size(), "a decoded file is at most twice the message");
    check(a.name.find_first_of("/\\") == std::string::npos, "a file name has no folder part", a.name);
    for (char c : a.name) check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f, "a file name has no control character", a.name);
    // Sent on, it arrives the same.
    xc::mail::Message m;
    m.from = "a@b.uy";
    m.to = {"c@d.uy"};
    m.attachments = {{"f.xml", a.content, "application/xml"}};
    std::string why;
    const std::string again = xc::mail::composeMessage(m, why);
    check(!again.empty(), "a file read can be sent on", why);
    const xc::mail::ReceivedMessage back = xc::mail::readMessage(again);
    check(back.error.empty() && back.attachments.size() == 1 && back.attachments[0].content == a.content,
          "a file sent on reads back the same", a.content.substr(0, 64));
  }
  return 0;
}

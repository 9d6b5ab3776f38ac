// The message as it leaves: RFC 5322 headers and a MIME multipart/mixed body.
#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string_view>

#include "base/utf8.h"
#include "mail/mail.h"
#include "mail/mime_text.h"
#include "platform/clock.h"

namespace xc::mail {
namespace {

// The characters of a dot-atom besides letters and digits (RFC 5322 atext).
constexpr std::string_view kAtomSpecials = "!#$%&'*+-/=?^_`{|}~";

bool isAtomChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
         kAtomSpecials.find(c) != std::string_view::npos;
}

bool isDotAtom(std::string_view text, bool (*allowed)(char)) {
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '.') {
      if (text[i + 1] == '.') return false;
      continue;
    }
    if (!allowed(text[i])) return false;
  }
  return true;
}

bool isDomainChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || c == '-';
}

// A header value the caller gives: one line of printable text.
bool isHeaderValue(std::string_view text) {
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return false;
  }
  return true;
}

bool isAscii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// A file name put in a quoted parameter: printable ASCII without what would
// end the quotes or name a folder.
bool isFileName(std::string_view name) {
  if (name.empty() || name.size() > 200 || name == "." || name == "..") return false;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7f || c == '"' || c == '\\' || c == '/') return false;
  }
  return true;
}

bool isTokenChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u < 0x7f && std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

// A MIME type, type/subtype, each a token.
bool isMimeType(std::string_view type) {
  const size_t slash = type.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == type.size() || type.size() > 127) return false;
  for (size_t i = 0; i < type.size(); ++i)
    if (i != slash && !isTokenChar(type[i])) return false;
  return true;
}

// encodedSubject gives the subject as it goes in the header: ASCII as it
// stands, other text as one RFC 2047 encoded word per chunk (UTF-8 when it
// reads as UTF-8, else Latin-1, the layer's own text).
std::string encodedSubject(std::string_view subject) {
  if (isAscii(subject)) return std::string(subject);
  const bool utf8 = base::firstInvalidUtf8(subject) == std::string_view::npos;
  const std::string prefix = utf8 ? "=?UTF-8?B?" : "=?ISO-8859-1?B?";
  std::string out;
  // At most 45 bytes a word, whole UTF-8 sequences: each word stays short.
  size_t at = 0;
  while (at < subject.size()) {
    size_t end = std::min(subject.size(), at + 45);
    if (utf8)
      while (end < subject.size() && (static_cast<unsigned char>(subject[end]) & 0xC0) == 0x80) --end;
    if (!out.empty()) out += "\r\n ";
    out += prefix + base64(subject.substr(at, end - at), 0) + "?=";
    at = end;
  }
  return out;
}

std::string randomHex(size_t bytes) {
  unsigned char buffer[32];
  if (bytes > sizeof buffer || RAND_bytes(buffer, static_cast<int>(bytes)) != 1) return "";
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes; ++i) {
    out += kHex[buffer[i] >> 4];
    out += kHex[buffer[i] & 15];
  }
  return out;
}

// rfc5322Date gives the time as RFC 5322 writes it, in UTC: "Tue, 05 Jan 2027 04:49:41 +0000".
std::string rfc5322Date(std::time_t when) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm parts{};
  if (gmtime_r(&when, &parts) == nullptr) return "";
  char out[64];
  std::snprintf(out, sizeof out, "%s, %02d %s %04d %02d:%02d:%02d +0000", kDays[parts.tm_wday], parts.tm_mday,
                kMonths[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
  return out;
}

// The text part: 7bit when it is ASCII in short lines, else quoted-printable.
void appendTextPart(std::string& out, std::string_view text) {
  bool plain = isAscii(text);
  size_t line = 0;
  for (char c : text) {
    line = c == '\n' ? 0 : line + 1;
    if (line > 900 || c == '\r' || c == '\0') plain = false;
  }
  out += "Content-Type: text/plain; charset=UTF-8\r\n";
  if (plain) {
    out += "Content-Transfer-Encoding: 7bit\r\n\r\n";
    for (char c : text) {
      if (c == '\n') out += "\r\n";
      else out += c;
    }
    out += "\r\n";
  } else {
    out += "Content-Transfer-Encoding: quoted-printable\r\n\r\n";
    out += quotedPrintable(text);
    out += "\r\n";
  }
}

}  // namespace

inline namespace v1 {

bool isAddress(const std::string& text) {
  if (text.size() > 254) return false;
  const size_t at = text.rfind('@');
  if (at == std::string::npos || at == 0 || at > 64) return false;
  const std::string_view local(text.data(), at);
  const std::string_view domain(text.data() + at + 1, text.size() - at - 1);
  if (!isDotAtom(local, isAtomChar) || !isDotAtom(domain, isDomainChar)) return false;
  // Each label of the domain begins and ends with a letter or digit.
  size_t begin = 0;
  while (begin <= domain.size()) {
    size_t end = domain.find('.', begin);
    if (end == std::string_view::npos) end = domain.size();
    const std::string_view label = domain.substr(begin, end - begin);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    begin = end + 1;
  }
  return true;
}

std::string composeMessage(const Message& message, std::string& why) {
  if (!isAddress(message.from)) {
    why = "the sender's address is not of the form local@domain";
    return "";
  }
  if (message.to.empty()) {
    why = "no recipient";
    return "";
  }
  for (const std::string& to : message.to) {
    if (!isAddress(to)) {
      why = "a recipient's address is not of the form local@domain";
      return "";
    }
  }
  if (!isHeaderValue(message.subject) || !isHeaderValue(message.date) || !isHeaderValue(message.messageId)) {
    why = "a header value holds a line break or another control character";
    return "";
  }
  if (!isAscii(message.date) || !isAscii(message.messageId)) {
    why = "the date or message id is not ASCII";
    return "";
  }
  if (message.attachments.empty()) {
    why = "no attachment";
    return "";
  }
  for (const Attachment& a : message.attachments) {
    if (!isFileName(a.name)) {
      why = "an attachment's name is not a plain ASCII file name";
      return "";
    }
    if (!isMimeType(a.contentType)) {
      why = "an attachment's type is not of the form type/subtype";
      return "";
    }
  }
  const std::string domain = message.from.substr(message.from.rfind('@') + 1);
  std::string date = message.date.empty() ? rfc5322Date(platform::now()) : message.date;
  std::string id = message.messageId;
  if (id.empty()) {
    const std::string random = randomHex(16);
    if (random.empty()) {
      why = "no random bytes for the message id";
      return "";
    }
    id = "<" + random + "@" + domain + ">";
  }
  const std::string boundary = "=_xcrypto_" + randomHex(12);
  if (boundary.size() < 20) {
    why = "no random bytes for the MIME boundary";
    return "";
  }

  std::string out;
  out += "From: " + message.from + "\r\n";
  out += "To: ";
  for (size_t i = 0; i < message.to.size(); ++i) out += (i == 0 ? "" : ",\r\n ") + message.to[i];
  out += "\r\n";
  out += "Subject: " + encodedSubject(message.subject) + "\r\n";
  out += "Date: " + date + "\r\n";
  out += "Message-ID: " + id + "\r\n";
  out += "MIME-Version: 1.0\r\n";
  out += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n";
  out += "\r\n";
  out += "This is a message in MIME format.\r\n";
  out += "\r\n--" + boundary + "\r\n";
  std::string text = message.text;
  if (text.empty()) {
    text = message.attachments.size() == 1 ? "Attached: " : "Attached:";
    for (const Attachment& a : message.attachments)
      text += (message.attachments.size() == 1 ? "" : "\n  ") + a.name;
    text += "\n";
  }
  appendTextPart(out, text);
  for (const Attachment& a : message.attachments) {
    out += "\r\n--" + boundary + "\r\n";
    out += "Content-Type: " + a.contentType + "; name=\"" + a.name + "\"\r\n";
    out += "Content-Disposition: attachment; filename=\"" + a.name + "\"\r\n";
    out += "Content-Transfer-Encoding: base64\r\n\r\n";
    out += base64(a.content, 76);
  }
  out += "\r\n--" + boundary + "--\r\n";
  return out;
}

}  // inline namespace v1
}  // namespace xc::mail

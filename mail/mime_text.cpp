/*
 * Converts bytes to and from the two text forms in which MIME bodies travel. Base64 in both
 * directions rests on one alphabet, from which the reverse table is computed at compile time. The
 * encoders cannot fail and return a new string. The decoders clear the caller's string, fill it in
 * a single pass and return false at the first malformed input, leaving there whatever was decoded
 * before it. No state outlives a call.
 */
#include "mail/mime_text.h"

#include <array>
#include <cstdint>

namespace xc::mail {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of each Base64 character; -1 for the others.
constexpr std::array<int8_t, 256> kValues = [] {
  std::array<int8_t, 256> values{};
  // Zero is the value of 'A', so entries left zeroed would let foreign characters pass as data.
  for (auto& v : values) v = -1;
  for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return values;
}();

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string base64(std::string_view bytes, size_t lineLength) {
  std::string out;
  // An estimate of capacity only: four characters for three bytes, widened for a CRLF after 76;
  // shorter lines just make the string grow.
  out.reserve((bytes.size() + 2) / 3 * 4 * (lineLength > 0 ? 78 : 76) / 76 + 4);
  size_t line = 0;
  auto put = [&](char c) {
    out += c;
    if (lineLength > 0 && ++line == lineLength) {
      out += "\r\n";
      line = 0;
    }
  };
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts matter where char is signed: a byte of 0x80 or more would otherwise smear ones
    // over the upper bits. With them n stays below 2^24, so n >> 18 needs no mask.
    const uint32_t n = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    put(kAlphabet[n >> 18]);
    put(kAlphabet[(n >> 12) & 63]);
    put(kAlphabet[(n >> 6) & 63]);
    put(kAlphabet[n & 63]);
  }
  if (i < bytes.size()) {
    uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    put(kAlphabet[n >> 18]);
    put(kAlphabet[(n >> 12) & 63]);
    // One byte left over gives two characters and two signs, "M" becoming "TQ=="; two bytes give
    // three and one.
    put(i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=');
    put('=');
  }
  // A last line that was exactly full already got its CRLF from put, hence the test on line.
  if (lineLength > 0 && line > 0) out += "\r\n";
  return out;
}

bool decodeBase64(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size() / 4 * 3);
  uint32_t group = 0;
  int held = 0;
  int padding = 0;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '=') {
      // Padding ends the data: two characters of a group or three, no more.
      if (held < 2 || held + padding >= 4) return false;
      ++padding;
      continue;
    }
    const int v = kValues[static_cast<unsigned char>(c)];
    if (v < 0 || padding > 0) return false;
    group = group << 6 | static_cast<uint32_t>(v);
    if (++held == 4) {
      out += static_cast<char>(group >> 16);
      out += static_cast<char>((group >> 8) & 0xFF);
      out += static_cast<char>(group & 0xFF);
      group = 0;
      held = 0;
    }
  }
  if (padding > 0) {
    if (held + padding != 4) return false;
    // Two characters hold 12 bits, the low 4 being filler: "TQ==" gives 19 << 6 | 16 = 1232, and
    // 1232 >> 4 = 77, 'M'.
    if (held == 2) out += static_cast<char>(group >> 4);
    if (held == 3) {
      out += static_cast<char>(group >> 10);
      out += static_cast<char>((group >> 2) & 0xFF);
    }
    return true;
  }
  // Without padding the groups must be complete; empty text passes and gives no bytes.
  return held == 0;
}

std::string quotedPrintable(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  size_t line = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (c == '\n') {
      out += "\r\n";
      line = 0;
      continue;
    }
    const auto u = static_cast<unsigned char>(c);
    const bool nextBreaks = i + 1 == text.size() || text[i + 1] == '\n' || text[i + 1] == '\r';
    // Printable ASCII as it stands, but "=" and a space or tab that ends a line.
    const bool literal = (u >= 33 && u <= 126 && c != '=') || ((c == ' ' || c == '\t') && !nextBreaks);
    const size_t width = literal ? 1 : 3;
    // Stopping at 75 leaves room for the "=" of the soft break. The width is counted whole, so an
    // =XX is never split: at column 73 it moves to the next line.
    if (line + width > 75) {
      out += "=\r\n";
      line = 0;
    }
    if (literal) {
      out += c;
    } else {
      out += '=';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
    line += width;
  }
  return out;
}

bool decodeQuotedPrintable(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  // Keeps the trimming below from eating a space that was sent as =20.
  size_t encodedEnd = 0;  // the end of the last byte written as =XX, which stays
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      // Trailing white space of a line is not part of it.
      while (out.size() > encodedEnd && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
      out += "\r\n";
      continue;
    }
    if (c == '\r') continue;
    if (c != '=') {
      out += c;
      continue;
    }
    // A soft line break: "=" then optional white space and the line break.
    size_t j = i + 1;
    while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
    if (j == text.size()) {
      i = j;
      continue;
    }
    if (text[j] == '\r' || text[j] == '\n') {
      if (text[j] == '\r') ++j;
      // Leaves i on the last character of the break, since the loop's own increment steps past it.
      if (j < text.size() && text[j] == '\n') i = j;
      else i = j - 1;
      continue;
    }
    const int high = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
    const int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
    if (high < 0 || low < 0) return false;
    out += static_cast<char>(high << 4 | low);
    encodedEnd = out.size();
    i += 2;
  }
  return true;
}

}  // namespace xc::mail

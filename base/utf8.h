// The one reading of UTF-8 sequences: which bytes begin a well-formed one;
// and the one writing of a code point as UTF-8.
// Header-only, so that the outbox's library, which links only libxcrypto's
// exports, reads UTF-8 as the layer does.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace xc::base {

// utf8SequenceLength gives the length of the well-formed UTF-8 sequence at
// the start of `s` (1 to 4 bytes), or 0 when none begins there: an empty
// text, a stray continuation byte, an overlong form, a surrogate, a code
// point beyond U+10FFFF, a sequence cut short. Thread-safe.
inline std::size_t utf8SequenceLength(std::string_view s) {
  if (s.empty()) return 0;
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;  // the bounds of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k)
    if (byte(k) < 0x80 || byte(k) > 0xBF) return 0;
  return length;
}

// firstInvalidUtf8 gives the position of the first byte that begins no
// well-formed UTF-8 sequence, or npos when the whole text is UTF-8.
// Thread-safe.
inline std::size_t firstInvalidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = utf8SequenceLength(text.substr(i));
    if (n == 0) return i;
    i += n;
  }
  return std::string_view::npos;
}

// appendUtf8 appends code point `cp` as UTF-8 (1 to 4 bytes). It gives
// false and appends nothing for what is no character: 0, a surrogate, a
// code point beyond U+10FFFF. Thread-safe.
inline bool appendUtf8(std::string& out, char32_t cp) {
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return true;
}

}  // namespace xc::base

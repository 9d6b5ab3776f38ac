// Byte-level codecs under the toolkit's conversions: Base64, hex, and the
// Latin-1 and UTF-8 forms of a text. Plain functions on byte strings, linear
// in their input; no state, no messages.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace xc::pki {

// base64EncodedLength gives the length of the padded Base64 text of n bytes.
constexpr size_t base64EncodedLength(size_t n) { return (n + 2) / 3 * 4; }

// base64Encode gives the padded Base64 text (RFC 4648) of the bytes, one line.
std::string base64Encode(const void* bytes, size_t n);

// base64AppendTo appends the Base64 text of the bytes to `out`.
void base64AppendTo(std::string& out, const void* bytes, size_t n);

// base64Decode decodes Base64 text into `out`, skipping blanks, tabs and line
// ends. It gives false (and leaves `out` unspecified) when the text holds any
// other character outside the alphabet, misplaced padding, or a length that no
// Base64 text has.
template <typename String>
bool base64Decode(std::string_view text, String& out);

// hexEncode gives two upper-case hex digits a byte.
std::string hexEncode(const void* bytes, size_t n);

// hexDecode decodes hex digits of either case into `out`; false for an odd
// count or a character that is not a hex digit.
bool hexDecode(std::string_view text, std::string& out);

// utf8LengthOfLatin1 gives the length of the UTF-8 form of a Latin-1 text.
size_t utf8LengthOfLatin1(std::string_view latin1);

// latin1ToUtf8 gives the UTF-8 form of a Latin-1 text; latin1AppendUtf8To
// appends it to `out`.
std::string latin1ToUtf8(std::string_view latin1);
void latin1AppendUtf8To(std::string& out, std::string_view latin1);

// utf8ToLatin1 gives the Latin-1 form of UTF-8 bytes. A character outside
// Latin-1, and a byte that does not begin or continue a valid sequence,
// become "?".
std::string utf8ToLatin1(std::string_view utf8);

// firstNonLatin1 gives the position of the first byte of `utf8` that does not
// begin a well-formed UTF-8 sequence of a Latin-1 character (U+0000 to
// U+00FF), or npos when every character is one: exactly the texts whose
// Latin-1 form utf8ToLatin1 gives without a "?" of its own.
size_t firstNonLatin1(std::string_view utf8);

// --- Base64 decoding, kept here because it fills texts of either kind ---------

namespace detail {
// The value of a Base64 character, 64 for padding, 65 for skipped white
// space, 66 for anything else.
unsigned char base64Value(unsigned char c);
}  // namespace detail

template <typename String>
bool base64Decode(std::string_view text, String& out) {
  out.clear();
  out.reserve(text.size() / 4 * 3);
  unsigned int acc = 0;
  int bits = 0;
  size_t symbols = 0;
  size_t padding = 0;
  for (unsigned char c : text) {
    unsigned char v = detail::base64Value(c);
    if (v == 65) continue;
    if (v == 66) return false;
    if (v == 64) {
      ++padding;
      ++symbols;
      continue;
    }
    if (padding > 0) return false;  // data after padding
    ++symbols;
    acc = (acc << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  if (padding > 2) return false;
  if (padding > 0 && symbols % 4 != 0) return false;
  if (symbols % 4 == 1) return false;
  return true;
}

}  // namespace xc::pki

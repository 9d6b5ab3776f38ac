// The conversion wrappers: Base64 against OpenSSL's decoder and encoder, hex
// and the Latin-1 and UTF-8 forms against plain references, and the round
// trips between them. The input is the bytes, or the text, to convert.
#include <openssl/evp.h>

#include <optional>
#include <string>
#include <string_view>

#include "pki/convert.h"
#include "pki/text_codec.h"
#include "support.h"

namespace {

using xcfuzz::check;

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string_view toFirstZero(std::string_view s) { return s.substr(0, s.find('\0')); }

// The bytes of Base64 text as OpenSSL's EVP_DecodeBlock gives them, after the
// rules the wrapper documents (blanks, tabs and line ends skipped; padding
// only at the end and only where a length needs it; unpadded ends allowed),
// or no value where the text is not Base64.
std::optional<std::string> opensslBase64(std::string_view text) {
  std::string c;
  for (char ch : text)
    if (ch != ' ' && ch != '\t' && ch != '\r' && ch != '\n') c.push_back(ch);
  size_t pad = 0;
  while (pad < c.size() && c[c.size() - 1 - pad] == '=') ++pad;
  for (size_t i = 0; i + pad < c.size(); ++i)
    if (kAlphabet.find(c[i]) == std::string_view::npos) return std::nullopt;
  if (pad > 2 || (pad > 0 && c.size() % 4 != 0) || c.size() % 4 == 1) return std::nullopt;
  if (c.empty()) return std::string();
  while (c.size() % 4 != 0) c.push_back('='), ++pad;
  std::string out(c.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(c.data()),
                          static_cast<int>(c.size()));
  check(n == static_cast<int>(out.size()), "EVP_DecodeBlock decodes what the reference lets through", c);
  out.resize(out.size() - pad);
  return out;
}

std::string opensslEncode(std::string_view bytes) {
  std::string out(xc::pki::base64EncodedLength(bytes.size()) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::optional<std::string> naiveHex(std::string_view text) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (text.size() % 2 != 0) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = digit(text[i]), lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

std::string naiveUtf8(std::string_view latin1) {
  std::string out;
  for (unsigned char c : latin1) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in = xcfuzz::bytes(data, size);
  const std::string_view text = toFirstZero(in);  // what the toolkit's text parameters see

  // Base64: decoding against OpenSSL, encoding against OpenSSL, round trip.
  const std::optional<std::string> want = opensslBase64(text);
  check(xc::cnvBytesFromB64Str(in) == want.value_or(""), "cnvBytesFromB64Str", in);
  const std::string b64 = xc::cnvB64StrFromBytes(in);
  check(b64 == (in.empty() ? "" : opensslEncode(in)), "cnvB64StrFromBytes", in);
  check(xc::cnvBytesFromB64Str(b64) == in, "Base64 round trip", in);

  // Hex: decoding against the reference, encoding upper-case, round trip.
  check(xc::cnvBytesFromHexStr(in) == naiveHex(text).value_or(""), "cnvBytesFromHexStr", in);
  const std::string hex = xc::cnvHexStrFromBytes(in);
  check(hex.size() == 2 * in.size() && naiveHex(hex).value_or("") == in &&
            hex.find_first_of("abcdef") == std::string::npos,
        "cnvHexStrFromBytes", in);
  check(xc::cnvB64StrFromHexStr(hex) == b64, "cnvB64StrFromHexStr", in);
  check(xc::cnvHexStrFromB64Str(b64) == hex, "cnvHexStrFromB64Str", in);

  // Latin-1 to UTF-8 and back.
  const std::string utf8 = xc::ConvertUTF8(in);
  check(utf8 == naiveUtf8(text), "ConvertUTF8", in);
  check(xc::ConvertLatin1(utf8) == text, "Latin-1 round trip", in);
  check(xc::pki::firstNonLatin1(utf8) == std::string::npos, "firstNonLatin1 of a converted text", in);

  // UTF-8 to Latin-1: never longer; exact when every character is Latin-1.
  const std::string latin1 = xc::ConvertLatin1(in);
  check(latin1.size() <= in.size(), "ConvertLatin1 is never longer", in);
  if (xc::pki::firstNonLatin1(in) == std::string::npos)
    check(xc::ConvertUTF8(latin1) == toFirstZero(in), "UTF-8 round trip", in);
  else
    check(latin1.find('?') != std::string::npos, "a character outside Latin-1 gives ?", in);
  return 0;
}

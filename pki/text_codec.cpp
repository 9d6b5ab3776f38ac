#include "pki/text_codec.h"

namespace xc::pki {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kHex[] = "0123456789ABCDEF";

struct DecodeTable {
  unsigned char v[256];
  constexpr DecodeTable() : v() {
    for (auto& x : v) x = 66;
    for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<unsigned char>(i);
    v[static_cast<unsigned char>('=')] = 64;
    for (unsigned char c : {' ', '\t', '\r', '\n'}) v[c] = 65;
  }
};
constexpr DecodeTable kDecode;

int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

namespace detail {
unsigned char base64Value(unsigned char c) { return kDecode.v[c]; }
}  // namespace detail

void base64AppendTo(std::string& out, const void* bytes, size_t n) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  size_t start = out.size();
  out.resize(start + base64EncodedLength(n));
  char* o = out.data() + start;
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    unsigned int v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    *o++ = kAlphabet[(v >> 18) & 63];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = kAlphabet[v & 63];
  }
  if (n - i == 1) {
    unsigned int v = p[i] << 16;
    *o++ = kAlphabet[(v >> 18) & 63];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = '=';
    *o++ = '=';
  } else if (n - i == 2) {
    unsigned int v = (p[i] << 16) | (p[i + 1] << 8);
    *o++ = kAlphabet[(v >> 18) & 63];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = '=';
  }
}

std::string base64Encode(const void* bytes, size_t n) {
  std::string out;
  base64AppendTo(out, bytes, n);
  return out;
}

std::string hexEncode(const void* bytes, size_t n) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  std::string out(2 * n, '\0');
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = kHex[p[i] >> 4];
    out[2 * i + 1] = kHex[p[i] & 15];
  }
  return out;
}

bool hexDecode(std::string_view text, std::string& out) {
  out.clear();
  if (text.size() % 2 != 0) return false;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = hexValue(static_cast<unsigned char>(text[i]));
    int lo = hexValue(static_cast<unsigned char>(text[i + 1]));
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return true;
}

size_t utf8LengthOfLatin1(std::string_view latin1) {
  size_t n = latin1.size();
  for (unsigned char c : latin1) n += c >> 7;
  return n;
}

void latin1AppendUtf8To(std::string& out, std::string_view latin1) {
  size_t start = out.size();
  out.resize(start + utf8LengthOfLatin1(latin1));
  char* o = out.data() + start;
  for (unsigned char c : latin1) {
    if (c < 0x80) {
      *o++ = static_cast<char>(c);
    } else {
      *o++ = static_cast<char>(0xC0 | (c >> 6));
      *o++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
}

std::string latin1ToUtf8(std::string_view latin1) {
  std::string out;
  latin1AppendUtf8To(out, latin1);
  return out;
}

std::string utf8ToLatin1(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  size_t i = 0;
  const size_t n = utf8.size();
  auto cont = [&](size_t k) { return k < n && (static_cast<unsigned char>(utf8[k]) & 0xC0) == 0x80; };
  while (i < n) {
    auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    size_t len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    if (len == 0 || (c >= 0xF5)) {
      out.push_back('?');
      ++i;
      continue;
    }
    bool ok = true;
    for (size_t k = 1; k < len; ++k) ok = ok && cont(i + k);
    if (!ok) {
      out.push_back('?');
      ++i;
      continue;
    }
    if (len == 2) {
      unsigned int cp = ((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F);
      out.push_back(cp <= 0xFF ? static_cast<char>(cp) : '?');
    } else {
      out.push_back('?');
    }
    i += len;
  }
  return out;
}

size_t firstNonLatin1(std::string_view utf8) {
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) continue;
    // U+0080 to U+00FF: C2 or C3, then one continuation byte.
    if ((c != 0xC2 && c != 0xC3) || i + 1 >= utf8.size() || (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) != 0x80)
      return i;
    ++i;
  }
  return std::string_view::npos;
}

}  // namespace xc::pki

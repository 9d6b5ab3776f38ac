#include "pki/xml_text.h"

#include "base/text.h"
#include "base/utf8.h"
#include "pki/text_codec.h"

namespace xc::pki {
namespace {

enum class Charset : unsigned char { kUtf8, kLatin1, kWindows1252, kAscii };

// The encodings a text may declare, by their names compared without regard
// to case.
struct DeclaredCharset {
  std::string_view name;
  Charset charset;
};
constexpr DeclaredCharset kDeclaredCharsets[] = {
    {"utf-8", Charset::kUtf8},
    {"utf8", Charset::kUtf8},
    {"iso-8859-1", Charset::kLatin1},
    {"iso8859-1", Charset::kLatin1},
    {"iso_8859-1", Charset::kLatin1},
    {"latin1", Charset::kLatin1},
    {"latin-1", Charset::kLatin1},
    {"l1", Charset::kLatin1},
    {"cp819", Charset::kLatin1},
    {"ibm819", Charset::kLatin1},
    {"windows-1252", Charset::kWindows1252},
    {"cp1252", Charset::kWindows1252},
    {"us-ascii", Charset::kAscii},
    {"ascii", Charset::kAscii},
};

// How UTF-16 and UTF-32 texts begin: a byte-order mark, or "<" (and "?")
// as two or four bytes.
constexpr std::string_view kWideStarts[] = {
    {"\xFE\xFF", 2}, {"\xFF\xFE", 2}, {"\0\0\xFE\xFF", 4}, {"<\0?\0", 4}, {"\0<\0?", 4}, {"\0\0\0<", 4},
};

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

std::optional<Charset> charsetNamed(std::string_view name) {
  const std::string lowered = lower(name);
  for (const auto& d : kDeclaredCharsets)
    if (lowered == d.name) return d.charset;
  return std::nullopt;
}

std::string hexByte(unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  return std::string("0x") + kHex[c >> 4] + kHex[c & 0xF];
}

// shownName gives a declared encoding's name for a message: printable ASCII
// as it is, any other byte as \xNN.
std::string shownName(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out.push_back(ch);
    } else {
      out.append("\\x").push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

// --- The XML declaration ---------------------------------------------------------
//
// XMLDecl ::= '<?xml' VersionInfo EncodingDecl? SDDecl? S? '?>', each
// pseudo-attribute S name Eq value, Eq ::= S? '=' S?, the value in ' or ".

constexpr bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
constexpr bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
constexpr bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// VersionNum ::= '1.' [0-9]+
bool isVersionNumber(std::string_view v) {
  if (v.size() < 3 || !v.starts_with("1.")) return false;
  for (char c : v.substr(2))
    if (!isAsciiDigit(c)) return false;
  return true;
}

// EncName ::= [A-Za-z] ([A-Za-z0-9._] | '-')*
bool isEncodingName(std::string_view v) {
  if (v.empty() || !isAsciiLetter(v.front())) return false;
  for (char c : v)
    if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != '.' && c != '_' && c != '-') return false;
  return true;
}

// A walk through the inside of a declaration (up to its "?>").
struct DeclarationCursor {
  std::string_view text;
  size_t at = 0;
  bool malformed = false;

  size_t spaces() {
    const size_t from = at;
    while (at < text.size() && isXmlSpace(text[at])) ++at;
    return at - from;
  }
  // pseudoAttribute reads S name Eq quoted-value: the value (empty when the
  // attribute is absent and not `required`, the cursor then where it was), or
  // no value when it is required and absent. A name that stands there
  // without its Eq and quoted value marks the declaration malformed.
  std::optional<std::string_view> pseudoAttribute(std::string_view name, bool required) {
    const size_t from = at;
    if (spaces() == 0 || !text.substr(at).starts_with(name)) {
      at = from;
      if (required) return std::nullopt;
      return std::string_view();
    }
    at += name.size();
    spaces();
    if (at >= text.size() || text[at] != '=') return fail();
    ++at;
    spaces();
    if (at >= text.size() || (text[at] != '"' && text[at] != '\'')) return fail();
    const size_t end = text.find(text[at], at + 1);
    if (end == std::string_view::npos || end == at + 1) return fail();
    const std::string_view value = text.substr(at + 1, end - at - 1);
    at = end + 1;
    return value;
  }
  std::optional<std::string_view> fail() {
    malformed = true;
    return std::nullopt;
  }
};

// A text whose encoding is known and whose bytes follow it.
struct Examined {
  std::string_view body;  // the bytes after a byte-order mark
  size_t bomSize = 0;
  XmlDeclaration declaration;  // in body
  Charset charset = Charset::kUtf8;
};

std::optional<Examined> refused(std::string* why, std::string text) {
  if (why != nullptr) *why = std::move(text);
  return std::nullopt;
}

std::optional<Examined> examine(std::string_view bytes, TextEncoding encoding, std::string* why) {
  Examined e;
  if (encoding == TextEncoding::kLatin1) {
    e.body = bytes;
    e.declaration = xmlDeclarationOf(bytes);
    e.charset = Charset::kLatin1;
    return e;
  }
  for (std::string_view start : kWideStarts)
    if (bytes.starts_with(start)) return refused(why, "is UTF-16 or UTF-32 text; UTF-8 or ISO-8859-1 is read");
  if (bytes.starts_with(kUtf8Bom)) {
    e.bomSize = kUtf8Bom.size();
    bytes.remove_prefix(e.bomSize);
  }
  e.body = bytes;
  e.declaration = xmlDeclarationOf(bytes);
  if (!e.declaration.wellFormed) return refused(why, "begins with an XML declaration that is not well-formed");
  const std::string_view declared = bytes.substr(e.declaration.valueAt, e.declaration.valueSize);
  std::optional<Charset> charset;
  if (encoding == TextEncoding::kUtf8) {
    charset = Charset::kUtf8;
  } else if (e.declaration.valueAt > 0) {
    charset = charsetNamed(declared);
    if (!charset)
      return refused(why, "declares the encoding \"" + shownName(declared) + "\"; UTF-8 or ISO-8859-1 is read");
    if (e.bomSize > 0 && *charset != Charset::kUtf8)
      return refused(why, "begins with a UTF-8 byte-order mark but declares \"" + shownName(declared) + "\"");
  }
  const size_t invalid = base::firstInvalidUtf8(bytes);
  if (!charset) charset = e.bomSize > 0 || invalid == std::string_view::npos ? Charset::kUtf8 : Charset::kLatin1;
  e.charset = *charset;
  switch (e.charset) {
    case Charset::kUtf8:
      if (invalid != std::string_view::npos)
        return refused(why, "is not UTF-8 text (byte " + std::to_string(e.bomSize + invalid) + " is " +
                                hexByte(static_cast<unsigned char>(bytes[invalid])) + ")" +
                                (encoding == TextEncoding::kDeclared && e.declaration.valueAt > 0
                                     ? " although it declares UTF-8"
                                     : ""));
      break;
    case Charset::kAscii:
    case Charset::kWindows1252:
      for (size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (e.charset == Charset::kAscii ? c >= 0x80 : c >= 0x80 && c <= 0x9F)
          return refused(why, "holds the byte " + hexByte(c) + " at " + std::to_string(e.bomSize + i) + ", which is no " +
                                  (e.charset == Charset::kAscii ? "US-ASCII character"
                                                                : "Latin-1 character in Windows-1252"));
      }
      break;
    case Charset::kLatin1:
      break;
  }
  return e;
}

// declaringUtf8 gives `text` with its declaration's encoding named UTF-8.
std::string declaringUtf8(std::string_view text, const XmlDeclaration& declaration) {
  std::string out(text);
  if (declaration.valueAt > 0) out.replace(declaration.valueAt, declaration.valueSize, "UTF-8");
  return out;
}

}  // namespace

XmlDeclaration xmlDeclarationOf(std::string_view text) {
  XmlDeclaration d;
  // "<?xml" then white space or "?>": a declaration; "<?xml-stylesheet" is
  // another processing instruction.
  if (!text.starts_with("<?xml") || text.size() < 6 || (!isXmlSpace(text[5]) && text[5] != '?')) return d;
  const size_t close = text.find("?>", 5);
  if (close == std::string_view::npos) {
    d.wellFormed = false;
    return d;
  }
  d.end = close + 2;
  DeclarationCursor cursor{text.substr(0, close), 5};
  const std::optional<std::string_view> version = cursor.pseudoAttribute("version", true);
  const std::optional<std::string_view> encoding = version ? cursor.pseudoAttribute("encoding", false) : std::nullopt;
  const std::optional<std::string_view> standalone =
      encoding ? cursor.pseudoAttribute("standalone", false) : std::nullopt;
  cursor.spaces();
  d.wellFormed = version && isVersionNumber(*version) && encoding && (encoding->empty() || isEncodingName(*encoding)) &&
                 standalone && (standalone->empty() || *standalone == "yes" || *standalone == "no") &&
                 cursor.at == cursor.text.size() && !cursor.malformed;
  if (d.wellFormed && !encoding->empty()) {
    d.valueAt = static_cast<size_t>(encoding->data() - text.data());
    d.valueSize = encoding->size();
  }
  return d;
}

bool declaresSingleByteEncoding(std::string_view text) {
  const XmlDeclaration declaration = xmlDeclarationOf(text);
  if (declaration.valueAt == 0) return false;
  const std::optional<Charset> charset = charsetNamed(text.substr(declaration.valueAt, declaration.valueSize));
  return charset == Charset::kLatin1 || charset == Charset::kWindows1252;
}

std::optional<std::string> xmlTextToUtf8(std::string_view bytes, std::string* why) {
  const std::optional<Examined> e = examine(bytes, TextEncoding::kDeclared, why);
  if (!e) return std::nullopt;
  if (e->charset == Charset::kUtf8) return std::string(e->body);
  // A single-byte text: converted once, and its declaration made to say so.
  return latin1ToUtf8(declaringUtf8(e->body, e->declaration));
}

std::optional<std::string> xmlTextToLatin1(std::string_view bytes, TextEncoding encoding, std::string* why) {
  const std::optional<Examined> e = examine(bytes, encoding, why);
  if (!e) return std::nullopt;
  if (e->charset != Charset::kUtf8) return std::string(e->body);
  const size_t at = firstNonLatin1(e->body);
  if (at != std::string_view::npos) {
    size_t end = at + 1;
    while (end < e->body.size() && (static_cast<unsigned char>(e->body[end]) & 0xC0) == 0x80) ++end;
    if (why != nullptr)
      *why = "holds \"" + std::string(e->body.substr(at, end - at)) + "\" at byte " + std::to_string(e->bomSize + at) +
             ", a character outside Latin-1, which the signer cannot carry";
    return std::nullopt;
  }
  if (encoding == TextEncoding::kUtf8 && e->declaration.valueAt > 0) {
    const std::string_view declared = e->body.substr(e->declaration.valueAt, e->declaration.valueSize);
    if (charsetNamed(declared) != Charset::kUtf8) return utf8ToLatin1(declaringUtf8(e->body, e->declaration));
  }
  return utf8ToLatin1(e->body);
}

}  // namespace xc::pki

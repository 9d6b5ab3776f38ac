// The bytes of an XML text read in the encoding they are written in, and
// converted once: to UTF-8 for what reads UTF-8 (the escaped SOAP payloads,
// DGI's calls), to Latin-1 for the signer (SignXML takes the layer's Latin-1
// text and converts it to UTF-8 itself). A text whose bytes do not follow
// its encoding is refused with the offset of the first byte that does not,
// never converted into other characters. Plain functions on byte strings;
// all thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace xc::pki {

// How the bytes of a text are to be taken.
enum class TextEncoding : unsigned char {
  // As its byte-order mark or XML declaration says: UTF-8, ISO-8859-1 (and
  // its other names), Windows-1252 without a character of its own, US-ASCII.
  // Without either, UTF-8 as XML reads it, or ISO-8859-1 when the bytes are
  // not valid UTF-8 (the stored Latin-1 CFEs of the layer declare nothing).
  kDeclared,
  // UTF-8 whatever its declaration names (a caller's string of characters);
  // a byte-order mark is dropped.
  kUtf8,
  // ISO-8859-1, the bytes as they are (the layer's own text).
  kLatin1,
};

// Where the XML declaration of a text and its encoding's name stand.
struct XmlDeclaration {
  size_t end = 0;          // just past its "?>"; 0 when the text has no declaration (or no "?>")
  size_t valueAt = 0;      // the encoding's name, quotes off; 0 when it declares none or is malformed
  size_t valueSize = 0;
  bool wellFormed = true;  // false: the text begins as a declaration that XML's grammar does not read
};

// xmlDeclarationOf reads the XML declaration at the very start of `text`
// ("<?xml" and white space or "?>"; no byte-order mark), the one reading of
// a declaration in the layer, by XML's grammar: version, then encoding and
// standalone, each optional, in that order, each after white space, with
// S? '=' S? and its value in ' or "; version 1.x, an encoding name a letter
// then letters, digits, '.', '_' and '-', standalone yes or no. A text that
// begins otherwise has no declaration (a well-formed result of zeros); one
// that begins so but is not read by that grammar (encoding=="UTF-8", no
// version, no "?>") is malformed, and gives no encoding. Thread-safe.
XmlDeclaration xmlDeclarationOf(std::string_view text);

// declaresSingleByteEncoding tells whether the XML declaration at the start
// of `text` (well-formed) names ISO-8859-1 or Windows-1252 (by a name this
// reading takes).
bool declaresSingleByteEncoding(std::string_view text);


// xmlTextToUtf8 gives the bytes of an XML text (TextEncoding::kDeclared) in
// UTF-8, converted once: UTF-8 as it stands (a byte-order mark dropped); a
// single-byte text converted, its declaration then saying encoding="UTF-8".
// No value, with `why` (when not null) saying so in words that follow the
// input's name ("is not UTF-8 text (byte 46 is 0xF1) although it declares
// UTF-8"), for UTF-16 or UTF-32 text, another declared encoding, a byte-order
// mark that disagrees with the declaration, or bytes that do not follow the
// encoding, the first of them named by its offset in `bytes`.
std::optional<std::string> xmlTextToUtf8(std::string_view bytes, std::string* why);

// xmlTextToLatin1 gives the bytes of an XML text, taken as `encoding` says,
// as the Latin-1 text the signer takes: a UTF-8 text converted once (its
// byte-order mark dropped; with TextEncoding::kUtf8 a declaration that names
// another encoding then names UTF-8, the encoding of what the signer gives),
// a single-byte one as it is. The declaration of a text read as declared
// stays as written: the signer makes a Latin-1 one say UTF-8. No value, with
// `why` as xmlTextToUtf8 gives it, for the causes xmlTextToUtf8 refuses a
// text, and for a character outside Latin-1 ("holds "€" at byte 47, a
// character outside Latin-1, which the signer cannot carry"). Offsets are
// those of `bytes`.
std::optional<std::string> xmlTextToLatin1(std::string_view bytes, TextEncoding encoding, std::string* why);

}  // namespace xc::pki

// The pure composing steps of the CFE signature (signing/cfe_composition.h).
#include "signing/cfe_composition.h"

#include <array>
#include <cctype>
#include <cstdint>

#include "signing/signature_algorithm.h"
#include "xml/escape.h"
#include "xml/names.h"

namespace xc {
namespace {

// --- Cleaning tables -------------------------------------------------------------

// Removed by both editions, in this order.
constexpr unsigned char kRemoved[] = {9, 13, 39, 94, 96, 180, 38};

// Replaced by the xcrypto5 edition, row by row; then every byte above 127 goes.
struct LetterRow {
  char becomes;
  std::string_view letters;
};
constexpr LetterRow kLetterRows[] = {
    {'N', "\xD1"},         {'n', "\xF1"},     {'a', "\xE0\xE1"}, {'A', "\xC0\xC1"},
    {'e', "\xE8\xE9\xEA"}, {'E', "\xC8\xC9"}, {'i', "\xEC\xED"}, {'I', "\xCC\xCD"},
    {'o', "\xF2\xF3"},     {'O', "\xD2\xD3"}, {'u', "\xF9\xFA\xFC"}, {'U', "\xD9\xDA"},
};

// The tables folded into one map from byte to byte; -1 removes the byte. Each
// step maps single bytes and no step's output is touched by a later one, so
// the folded map gives what the steps give in order.
struct CleaningMap {
  std::array<int16_t, 256> to{};
  constexpr explicit CleaningMap(bool replacesLetters) {
    for (int c = 0; c < 256; ++c) to[c] = static_cast<int16_t>(c);
    for (unsigned char c : kRemoved) to[c] = -1;
    if (!replacesLetters) return;
    for (const auto& row : kLetterRows)
      for (char letter : row.letters) to[static_cast<unsigned char>(letter)] = row.becomes;
    for (int c = 128; c < 256; ++c)
      if (to[c] == c) to[c] = -1;
  }
};
constexpr CleaningMap kCleaning[] = {CleaningMap(false), CleaningMap(true)};

}  // namespace

void cleanForSigning(std::string& text, bool replacesLetters) {
  const auto& map = kCleaning[replacesLetters ? 1 : 0].to;
  char* out = text.data();
  for (char c : text) {
    int16_t v = map[static_cast<unsigned char>(c)];
    if (v >= 0) *out++ = static_cast<char>(v);
  }
  text.resize(static_cast<size_t>(out - text.data()));
}

void declareUtf8(std::string& text) {
  static constexpr std::string_view kLatinNames[] = {"iso-8859-1", "iso8859-1", "iso_8859-1", "latin1",
                                                     "latin-1",    "l1",        "windows-1252", "cp1252"};
  if (!text.starts_with("<?xml")) return;
  const size_t close = text.find("?>");
  if (close == std::string::npos) return;
  const size_t key = std::string_view(text).substr(0, close).find("encoding");
  if (key == std::string_view::npos) return;
  size_t at = key + 8;
  while (at < close && (text[at] == ' ' || text[at] == '\t' || text[at] == '=')) ++at;
  if (at >= close || (text[at] != '"' && text[at] != '\'')) return;
  const char quote = text[at];
  const size_t end = text.find(quote, at + 1);
  if (end == std::string::npos || end > close) return;
  std::string name = text.substr(at + 1, end - at - 1);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (std::string_view latin : kLatinNames)
    if (name == latin) {
      text.replace(at + 1, end - at - 1, "UTF-8");
      return;
    }
}

// --- Composition -------------------------------------------------------------------

void appendFixedStartTag(std::string& out, std::string_view tag, std::string_view cfeNamespace, bool withVersion) {
  namespace n = xmlnames;
  out.append("<").append(tag);
  out.append(" xmlns=\"").append(cfeNamespace).append("\"");
  out.append(" xmlns:xsd=\"").append(n::kXsd).append("\"");
  out.append(" xmlns:xsi=\"").append(n::kXsi).append("\"");
  if (withVersion) out.append(" version=\"1.0\"");
  out.append(">");
}

std::string composeCfeSignedInfo(std::string_view digest, const SignatureAlgorithm& algorithm) {
  namespace n = xmlnames;
  std::string s;
  s.reserve(640);
  s.append("<SignedInfo xmlns=\"").append(n::kDsig).append("\" xmlns:xsd=\"").append(n::kXsd);
  s.append("\" xmlns:xsi=\"").append(n::kXsi).append("\">");
  s.append("<CanonicalizationMethod Algorithm=\"").append(n::kC14n).append("\"></CanonicalizationMethod>");
  s.append("<SignatureMethod Algorithm=\"").append(algorithm.signatureMethod).append("\"></SignatureMethod>");
  s.append("<Reference URI=\"\"><Transforms><Transform Algorithm=\"").append(n::kEnveloped);
  s.append("\"></Transform></Transforms>");
  s.append("<DigestMethod Algorithm=\"").append(algorithm.digestMethod).append("\"></DigestMethod>");
  s.append("<DigestValue>").append(digest).append("</DigestValue></Reference></SignedInfo>");
  return s;
}

std::string composeCfeSignature(const CfeSignatureParts& parts) {
  std::string signature;
  signature.reserve(parts.signedInfo.size() + parts.signatureValue.size() + parts.certificate.size() +
                    2 * parts.issuerName.size() + parts.serialNumber.size() + 300);
  signature.append("<Signature xmlns=\"").append(xmlnames::kDsig).append("\">");
  signature.append(parts.signedInfo);
  signature.append("<SignatureValue>").append(parts.signatureValue).append("</SignatureValue>");
  signature.append("<KeyInfo><X509Data><X509IssuerSerial><X509IssuerName>");
  // Any distinguished name stands as well-formed content.
  xml::appendXmlEscaped(signature, parts.issuerName, xml::XmlEscape::kText);
  signature.append("</X509IssuerName><X509SerialNumber>").append(parts.serialNumber);
  signature.append("</X509SerialNumber></X509IssuerSerial><X509Certificate>").append(parts.certificate);
  signature.append("</X509Certificate></X509Data></KeyInfo></Signature>");
  return signature;
}

std::optional<SignedElements> findSignedElements(std::string_view document, std::string_view tag) {
  // The document prefix runs to the first start tag of either form, the
  // suffix from the end of the last end tag.
  const std::string endTag = "</" + std::string(tag) + ">";
  const size_t first = findStartTag(document, tag);
  const size_t last = tag.empty() ? std::string::npos : document.rfind(endTag);
  if (first == std::string::npos || last == std::string::npos) return std::nullopt;
  // Every element in order, each once; a start tag inside an element
  // already taken is part of that element.
  SignedElements out{.prefixEnd = first, .suffixBegin = last + endTag.size(), .elements = {}};
  ElementScanner scanner(document, tag);
  while (auto span = scanner.next())
    if (out.elements.empty() || span->begin >= out.elements.back().end) out.elements.push_back(*span);
  return out;
}

}  // namespace xc

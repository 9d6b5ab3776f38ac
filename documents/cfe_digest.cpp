/*
 * Finds a CFE's digest in two stages, a cheap text search and then a full XML read. The second
 * runs only when the first gives nothing: it converts the document to UTF-8, walks the tree CFE by
 * CFE, compares each one's identification and takes the digest from the first that matches. The
 * lookups pass null along, so a missing element anywhere on a path ends as an empty text instead
 * of a failure.
 */
#include "documents/cfe_digest.h"

#include <charconv>
#include <optional>

#include "base/no_throw.h"
#include "base/text.h"
#include "documents/qr.h"
#include "pki/text_codec.h"
#include "pki/xml_text.h"
#include "xml/names.h"
#include "xml/reader.h"
#include "xml/tree.h"

namespace xc {
namespace {

// Compares the local name only; where the namespace matters, inNamespace is asked as well.
bool isElement(const xmlNode* n, std::string_view name) {
  return n != nullptr && n->type == XML_ELEMENT_NODE && name == reinterpret_cast<const char*>(n->name);
}

bool inNamespace(const xmlNode* n, std::string_view ns) {
  return n->ns != nullptr && n->ns->href != nullptr && ns == reinterpret_cast<const char*>(n->ns->href);
}

const xmlNode* childNamed(const xmlNode* parent, std::string_view name) {
  if (parent == nullptr) return nullptr;
  for (const xmlNode* c = parent->children; c != nullptr; c = c->next)
    if (isElement(c, name)) return c;
  return nullptr;
}

std::string contentOf(const xmlNode* n) {
  if (n == nullptr) return {};
  // xmlNodeGetContent returns a copy that the caller must free, which Owned does.
  Owned<xmlChar> text(xmlNodeGetContent(n));
  return text ? std::string(trimSpace(reinterpret_cast<const char*>(text.get()))) : std::string();
}

// numberOf gives the value of a text of decimal digits; none for any other.
std::optional<long long> numberOf(std::string_view text) {
  long long value = 0;
  // from_chars would accept a minus sign, so signs are turned away first.
  if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used: "0012" gives 12, while "12a" and a number too large for long long
  // give none.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// idDocOf gives the IdDoc of a CFE: CFE, its document (eTck, eFact, ...),
// Encabezado, IdDoc.
const xmlNode* idDocOf(const xmlNode* cfe) {
  // The document element's name is not checked; the first child that holds Encabezado/IdDoc is
  // taken.
  for (const xmlNode* kind = cfe->children; kind != nullptr; kind = kind->next) {
    if (kind->type != XML_ELEMENT_NODE) continue;
    if (const xmlNode* idDoc = childNamed(childNamed(kind, "Encabezado"), "IdDoc")) return idDoc;
  }
  return nullptr;
}

bool matches(const xmlNode* cfe, int type, std::string_view series, long long number) {
  const xmlNode* idDoc = idDocOf(cfe);
  if (idDoc == nullptr) return false;
  // An empty optional never equals a number, so a missing or malformed TipoCFE or Nro cannot
  // match, even when 0 is asked for.
  return numberOf(contentOf(childNamed(idDoc, "TipoCFE"))) == type &&
         numberOf(contentOf(childNamed(idDoc, "Nro"))) == number &&
         trim(contentOf(childNamed(idDoc, "Serie"))) == trim(series);
}

// digestOf gives the DigestValue of the CFE's own Signature.
std::string digestOf(const xmlNode* cfe) {
  // Looks at direct children only, so a Signature deeper inside the CFE is not taken for its own.
  for (const xmlNode* c = cfe->children; c != nullptr; c = c->next) {
    if (!isElement(c, "Signature") || !inNamespace(c, xmlnames::kDsig)) continue;
    return contentOf(childNamed(childNamed(childNamed(c, "SignedInfo"), "Reference"), "DigestValue"));
  }
  return {};
}

std::string digestByReading(std::string_view document, int type, std::string_view series, long long number) {
  const std::optional<std::string> text = pki::xmlTextToUtf8(document, nullptr);
  if (!text) return {};
  xml::Reading reading = xml::read(*text);
  if (reading.refusal != xml::Refusal::kNone || !reading.doc) return {};
  const xmlNode* root = xmlDocGetRootElement(reading.doc.get());
  for (const xmlNode* n = root; n != nullptr;) {
    // What a CFE holds is its own: no CFE of the document lies inside another.
    const bool cfe = isElement(n, "CFE");
    // The first match settles the result, even when its digest is empty.
    if (cfe && matches(n, type, series, number)) return digestOf(n);
    n = xml::nextInTree(n, nullptr, !cfe);
  }
  return {};
}

}  // namespace

std::string cfeDigest(std::string_view document, int type, std::string_view series, long long number) {
  return noThrow(
      [&]() -> std::string {
        // The text search wants the series in Latin-1, whereas the tree holds UTF-8, so the second
        // stage gets `series` unconverted.
        std::string digest = xGetHash(document, type, pki::utf8ToLatin1(series), number);
        if (!digest.empty()) return digest;
        return digestByReading(document, type, series, number);
      },
      std::string());
}

}  // namespace xc
